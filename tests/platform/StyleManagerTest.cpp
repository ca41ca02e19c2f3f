/*
 * Checks how StyleManager applies named skins as application style sheets over the Fusion style. A
 * known name returns true and installs the sheet that styleSheet gives for it. Any refused name
 * returns false and leaves the current sheet as it was. With the last argument true, a refusal
 * also shows a message box that names the style and carries the application title. The box test
 * closes that dialog from a timer, because the timer's slot runs inside the box's own event loop.
 */
#include <QApplication>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>
#include <QtTest>

#include "platform/ApplicationTitle.h"
#include "platform/StyleManager.h"

using papyra::platform::StyleManager;

class StyleManagerTest : public QObject {
    Q_OBJECT

private slots:
    void knownStylesApplyOverFusion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("converter") << QStringLiteral("Windows11 Polar Light");
        QTest::newRow("worker") << QStringLiteral("Windows10 SlateGray");
    }

    void knownStylesApplyOverFusion()
    {
        QFETCH(QString, name);
        // With false no message box appears; the last test passes true to provoke one.
        QVERIFY(StyleManager::trySetStyle(name, false));
        QVERIFY(!qApp->styleSheet().isEmpty());
        QCOMPARE(qApp->styleSheet(), StyleManager::styleSheet(name));
        // The sheet hides the style beneath it; without the sheet it shows.
        qApp->setStyleSheet(QString());
        // Clearing the sheet shows the QStyle underneath, which must be Fusion. Lower-casing keeps
        // the check independent of how the style spells its own name.
        QCOMPARE(qApp->style()->name().toLower(), QStringLiteral("fusion"));
    }

    void stylesDiffer()
    {
        QVERIFY(StyleManager::styleSheet(QStringLiteral("Windows11 Polar Light"))
                != StyleManager::styleSheet(QStringLiteral("Windows10 SlateGray")));
        // Office2019DarkGray has a sheet here, yet the "status-bar skin" row expects trySetStyle
        // to refuse it, so styleSheet alone does not decide whether a name can be applied.
        QVERIFY(StyleManager::styleSheet(QStringLiteral("Office2019DarkGray")).contains(QStringLiteral("QStatusBar")));
    }

    void unknownNameKeepsTheLook_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("unknown") << QStringLiteral("Windows12 Mystery");
        // Names match case-sensitively: the lower-case spelling of a known style is refused.
        QTest::newRow("letter case") << QStringLiteral("windows10 slategray");
        QTest::newRow("empty") << QString();
        QTest::newRow("status-bar skin") << QStringLiteral("Office2019DarkGray");
        // A path prefix is refused even though the name after it is a known style.
        QTest::newRow("path") << QStringLiteral("../Windows10 SlateGray");
    }

    void unknownNameKeepsTheLook()
    {
        QFETCH(QString, name);
        // A known sheet is installed first so a refused name has something to keep; comparing
        // against an empty sheet would prove nothing.
        QVERIFY(StyleManager::trySetStyle(QStringLiteral("Windows10 SlateGray"), false));
        const QString before = qApp->styleSheet();
        QVERIFY(!StyleManager::trySetStyle(name, false));
        QCOMPARE(qApp->styleSheet(), before);
    }

    void unknownNameShowsTheErrorBox()
    {
        // The program's title, not its file name, heads the box.
        papyra::platform::setApplicationTitle(QStringLiteral("PAPYRA Konverter"));
        QString title;
        QString shown;
        QTimer closer;
        closer.setInterval(10);
        // Fires every 10 ms while trySetStyle waits on the modal box. It copies the text and
        // title, then accepts the box so the call can return.
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                title = box->windowTitle();
                box->accept();
            }
        });
        closer.start();
        QVERIFY(!StyleManager::trySetStyle(QStringLiteral("Nope"), true));
        // The title is reset before the comparisons, because a failed QCOMPARE returns from the
        // function at once.
        papyra::platform::setApplicationTitle(QString());
        QCOMPARE(shown, QStringLiteral("Style 'Nope' not found."));
        QCOMPARE(title, QStringLiteral("PAPYRA Konverter"));
    }
};

QTEST_MAIN(StyleManagerTest)
#include "StyleManagerTest.moc"
