/*
 * Tests SaveFormBounds and LoadFormBounds against the settings key named after a widget's object
 * name. Each case saves one QWidget, optionally reads or edits the stored values through
 * openFormKey, then loads into a fresh widget with the same name. XDG_CONFIG_HOME points at a
 * temporary folder for the whole run, so every form name used here starts without a key.
 */
#include <memory>

#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include "platform/Exception.h"
#include "platform/Registry.h"
#include "shared/ClientRoutines.h"
#include "shared/FormBounds.h"

using namespace papyra;

class FormBoundsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;

    // Opens the form's key without creating it and gives null when it is missing, so a test can
    // prove a key was never made.
    static std::unique_ptr<platform::Registry> openFormKey(const QString& name)
    {
        std::unique_ptr<platform::Registry> registry(shared::CreateRegistryFull());
        if (!registry->openKey(QStringLiteral("Software\\Velmora\\Papyra\\FormStore\\") + name, false))
            return nullptr;
        return registry;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    }

    // Each row is one case; the second uses negative coordinates, as for a window on a screen to
    // the left of the first one.
    void boundsRoundTripIncludingNegativeCoordinates_data()
    {
        QTest::addColumn<QRect>("bounds");
        QTest::newRow("ordinary") << QRect(120, 80, 640, 480);
        QTest::newRow("left of the first screen") << QRect(-1500, -40, 300, 200);
    }

    void boundsRoundTripIncludingNegativeCoordinates()
    {
        QFETCH(QRect, bounds);
        QWidget saved;
        saved.setObjectName(QStringLiteral("TRoundTripFm"));
        saved.setGeometry(bounds);
        shared::SaveFormBounds(saved);

        auto registry = openFormKey(saved.objectName());
        QVERIFY(registry);
        QCOMPARE(registry->readInteger(QStringLiteral("Left")), bounds.left());
        QCOMPARE(registry->readInteger(QStringLiteral("Top")), bounds.top());
        // Right and Bottom are stored as left + width and top + height, the exclusive edge, not
        // QRect::right(). For the first row, 120 + 640 = 760 and 80 + 480 = 560; for the second,
        // -1500 + 300 = -1200.
        QCOMPARE(registry->readInteger(QStringLiteral("Right")), bounds.left() + bounds.width());
        QCOMPARE(registry->readInteger(QStringLiteral("Bottom")), bounds.top() + bounds.height());
        QCOMPARE(registry->readInteger(QStringLiteral("WindowState")), 0);

        QWidget loaded;
        loaded.setObjectName(saved.objectName());
        // A different starting geometry, so the comparison below proves the values were applied.
        loaded.setGeometry(1, 2, 30, 40);
        shared::LoadFormBounds(loaded);
        QCOMPARE(loaded.geometry(), bounds);
    }

    void windowStateIsWrittenButNeverRestored()
    {
        QWidget saved;
        saved.setObjectName(QStringLiteral("TStateFm"));
        saved.setGeometry(10, 20, 300, 200);
        saved.setWindowState(Qt::WindowMaximized);
        shared::SaveFormBounds(saved);
        // A maximized window is stored as 2, yet loading must leave the new widget with no window
        // state.
        QCOMPARE(openFormKey(saved.objectName())->readInteger(QStringLiteral("WindowState")), 2);

        QWidget loaded;
        loaded.setObjectName(saved.objectName());
        shared::LoadFormBounds(loaded);
        QCOMPARE(loaded.windowState(), Qt::WindowNoState);
    }

    void missingKeyChangesNothing()
    {
        QWidget form;
        form.setObjectName(QStringLiteral("TNeverSavedFm"));
        form.setGeometry(5, 6, 70, 80);
        shared::LoadFormBounds(form);
        // A form that was never saved keeps its geometry, and loading must not create its key.
        QCOMPARE(form.geometry(), QRect(5, 6, 70, 80));
        QVERIFY(!openFormKey(form.objectName()));
    }

    void missingValueRaisesAndKeepsTheBounds()
    {
        QWidget saved;
        saved.setObjectName(QStringLiteral("TPartialFm"));
        saved.setGeometry(100, 100, 200, 200);
        shared::SaveFormBounds(saved);
        {
            auto registry = openFormKey(saved.objectName());
            QVERIFY(registry->deleteValue(QStringLiteral("Bottom")));
        }

        QWidget loaded;
        loaded.setObjectName(saved.objectName());
        loaded.setGeometry(5, 6, 70, 80);
        // With Bottom gone, loading throws, and the geometry stays untouched, so no partial bounds
        // are applied.
        QVERIFY_THROWS_EXCEPTION(platform::Exception, shared::LoadFormBounds(loaded));
        QCOMPARE(loaded.geometry(), QRect(5, 6, 70, 80));
    }
};

QTEST_MAIN(FormBoundsTest)
#include "FormBoundsTest.moc"
