/*
 * GUI tests for the converter's main window `TMainFm`: object names and captions, fonts, sizes,
 * window flags, menu-bar look, tab order, the log list and the raise handling. Each test builds a
 * fresh form with `makeForm`, which points the news check at a closed local port, or with
 * `showForm` when exposed geometry or painting is needed. `init` sets a German default locale
 * before each test, so German captions are expected. Several checks reach members such as
 * `PanelLeft` and `m_linkPanel` directly, and the raise tests send requests from another thread
 * while this one handles the window's events.
 */
#include "TMainFmTest.h"

#include <atomic>
#include <memory>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "converter/TMainFm.h"
#include "platform/SingleInstance.h"
#include "platform/StyleManager.h"

using papyra::converter::NewsCheck;
using papyra::converter::TMainFm;

namespace {

// The start-up check must not reach out during these tests: a closed port
// on this machine refuses at once.
std::unique_ptr<TMainFm> makeForm()
{
    // Port 1 on the loopback address, with a 1000 ms limit, so a check that does start ends almost
    // at once.
    NewsCheck::Settings news;
    news.url = QUrl(QStringLiteral("https://127.0.0.1:1/info/papyra.info"));
    news.timeoutMs = 1000;
    return std::make_unique<TMainFm>(news);
}

std::unique_ptr<TMainFm> showForm()
{
    auto form = makeForm();
    form->show();
    // A window that is never exposed only triggers a warning, so the test goes on and its own
    // checks report what fails.
    if (!QTest::qWaitForWindowExposed(form.get()))
        qWarning("window not exposed");
    return form;
}

} // namespace

void TMainFmTest::init()
{
    // Runs before every test function, so each form is built under the German locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TMainFmTest::captionsAndNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("form") << "MainFm" << "";
    QTest::newRow("GoButton") << "GoButton" << "Convert PDF to OCR PDF/A";
    QTest::newRow("ConvertPDF") << "ConvertPDF" << "Convert PDF to OCR PDF";
    QTest::newRow("acCheckUpdate") << "acCheckUpdate" << "Auf Update prüfen";
    QTest::newRow("menu entry") << "AufUpdateprfen1" << "Auf Update prüfen";
    QTest::newRow("FileNameCheckBox") << "FileNameCheckBox" << "OCR PDF mit Originalnamen speichern";
    QTest::newRow("BlankPageCheckBox") << "BlankPageCheckBox" << "Automatisch Leerseiten entfernen";
    QTest::newRow("drop zone caption") << "Panel2Caption" << "You can drag the PDF file here";
    QTest::newRow("version panel") << "dxStatusBarPanel1" << "PAPYRA 5.7";
    QTest::newRow("link panel") << "dxStatusBarPanel2" << "www.velmora.example";
    // These components are only required to exist under their names, so their text stays empty and
    // is not compared.
    for (const char* name : {"dxTaskbarProgress", "ProgressBar", "ActionList", "Panel1", "OpenDialog",
                             "dxStatusBar", "DropFileTarget", "Panel2", "cxListBox", "OmniEventMonitor", "ipwHTTP",
                             "MainMenu1", "Timer1", "PanelLeft"})
        QTest::newRow(name) << name << "";
}

void TMainFmTest::captionsAndNames()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    auto form = makeForm();
    // `findChild` searches only descendants, so the form itself is matched by its object name.
    QObject* object = form->objectName() == name ? form.get() : form->findChild<QObject*>(name);
    QVERIFY2(object, qPrintable(name));
    if (!text.isEmpty())
        QCOMPARE(object->property("text").toString(), text);
    // The title is checked on every row, including rows for other objects.
    QCOMPARE(form->windowTitle(), QStringLiteral("Velmoras PDF OCR Konverter x64"));
}

void TMainFmTest::fonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("underline");
    // The form's own font is the base, and the captions and check boxes are larger than it.
    QTest::newRow("form") << "MainFm" << 11 << false;
    QTest::newRow("drop zone caption") << "Panel2Caption" << 16 << false;
    QTest::newRow("FileNameCheckBox") << "FileNameCheckBox" << 13 << false;
    QTest::newRow("BlankPageCheckBox") << "BlankPageCheckBox" << 13 << false;
    QTest::newRow("link panel") << "dxStatusBarPanel2" << 11 << true;
}

void TMainFmTest::fonts()
{
    QFETCH(QString, name);
    QFETCH(int, pixelSize);
    QFETCH(bool, underline);
    auto form = makeForm();
    QWidget* widget = form->objectName() == name ? form.get() : form->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->font().pixelSize(), pixelSize);
    QCOMPARE(widget->font().underline(), underline);
}

void TMainFmTest::designSizes()
{
    auto form = showForm();
    // The client area below the menu bar: the panel and the status bar.
    QCOMPARE(form->PanelLeft->width(), 360);
    // The status bar's 18 pixels leave 343 for the panel, since 343 + 18 = 361.
    QCOMPARE(form->PanelLeft->height() + form->dxStatusBar->height(), 361);
    // The panel starts directly under the menu bar, with no gap.
    QCOMPARE(form->PanelLeft->y(), form->MainMenu1->height());
    QCOMPARE(form->dxStatusBar->height(), 18);
    QCOMPARE(form->Panel1->height(), 84);
    QCOMPARE(form->GoButton->size(), QSize(350, 53));
    // The progress bar begins where the button ends.
    QCOMPARE(form->ProgressBar->y(), form->GoButton->y() + form->GoButton->height());
    QCOMPARE(form->m_versionPanel->width(), 100);
    // The link takes the width the version panel leaves.
    QVERIFY(form->m_linkPanel->width() > 200);
    QCOMPARE(form->m_linkPanel->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

void TMainFmTest::windowButtonsAndComponents()
{
    auto form = makeForm();
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
    QVERIFY(form->Timer1->isActive());
    QVERIFY(form->Timer1->isSingleShot());
    QCOMPARE(form->Timer1->interval(), 1500);
    // Both images must have loaded, which a null entry would show.
    QCOMPARE(form->cxImageList1.size(), 2);
    QVERIFY(!form->cxImageList1.at(0).isNull());
    QVERIFY(!form->cxImageList1.at(1).isNull());
    QCOMPARE(form->ProgressBar->value(), 0);
    QCOMPARE(form->ProgressBar->minimum(), 0);
    QVERIFY(!form->FileNameCheckBox->isChecked());
    QVERIFY(!form->BlankPageCheckBox->isChecked());
}

namespace {

// The darkest grey value in the widget as drawn: its text.
int darkestGrey(QWidget* widget)
{
    // Takes the smallest `qGray` value over every pixel of the grab. An empty grab gives 255.
    const QImage image = widget->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
    return darkest;
}

} // namespace

// Under the converter's style both menu-bar entries sit in one row, and the
// one that is disabled is drawn so.
void TMainFmTest::menuBarEntriesAlignAndShowTheirState()
{
    QVERIFY(papyra::platform::StyleManager::trySetStyle(QStringLiteral("Windows11 Polar Light"), false));
    auto form = showForm();
    // The menu bar's tool buttons carry the entry's name with a `Button` suffix.
    auto* update = form->MainMenu1->findChild<QToolButton*>(QStringLiteral("AufUpdateprfen1Button"));
    auto* clear = form->MainMenu1->findChild<QToolButton*>(QStringLiteral("acClearQueueButton"));
    QVERIFY(update && clear);
    QCOMPARE(clear->text(), QStringLiteral("Warteschlange leeren"));
    // Positions are mapped into menu-bar coordinates, so buttons inside different containers can
    // still be compared.
    QCOMPARE(clear->mapTo(form->MainMenu1, QPoint()).y(), update->mapTo(form->MainMenu1, QPoint()).y());
    QCOMPARE(clear->height(), update->height());
    // The clear entry lies wholly to the right of the update entry, so they do not overlap.
    QVERIFY(clear->x() >= update->x() + update->width());

    QVERIFY(!clear->isEnabled());
    const int disabled = darkestGrey(clear);
    form->m_clearQueueAction->setEnabled(true);
    QVERIFY(clear->isEnabled());
    const int enabled = darkestGrey(clear);
    QSignalSpy triggered(form->m_clearQueueAction, &QAction::triggered);
    QTest::mouseClick(clear, Qt::LeftButton);
    // The style sheet is cleared before the checks, so a failing check, which returns at once,
    // does not leave the style for later tests.
    qApp->setStyleSheet(QString());
    // The disabled text must be more than 60 grey levels lighter than the enabled text. For
    // example, 180 against 100 passes, but 150 against 100 does not.
    QVERIFY2(disabled > enabled + 60, qPrintable(QStringLiteral("text grey %1 disabled, %2 enabled").arg(disabled).arg(enabled)));
    QCOMPARE(triggered.count(), 1);
}

void TMainFmTest::goButtonTriggersConvertAction()
{
    auto form = showForm();
    // Only the binding is under test: the action's own handler would open the
    // modal file dialog.
    QObject::disconnect(form->ConvertPDF, &QAction::triggered, form.get(), nullptr);
    // With the form's own slot gone, this spy alone shows that the button click fired the action.
    QSignalSpy triggered(form->ConvertPDF, &QAction::triggered);
    QTest::mouseClick(form->GoButton, Qt::LeftButton);
    QCOMPARE(triggered.count(), 1);
    QCOMPARE(form->GoButton->text(), QStringLiteral("Convert PDF to OCR PDF/A"));
    // The button's enabled state follows the action, both when it is turned off and when it is
    // turned on again.
    form->ConvertPDF->setEnabled(false);
    QVERIFY(!form->GoButton->isEnabled());
    form->ConvertPDF->setEnabled(true);
    QVERIFY(form->GoButton->isEnabled());
}

void TMainFmTest::progressBarColour()
{
    auto form = showForm();
    form->ProgressBar->setValue(100);
    const QImage image = form->ProgressBar->grab().toImage();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    // Compares the colour exactly at the centre pixel of the filled bar.
    QCOMPARE(centre, QColor(40, 211, 0));
}

void TMainFmTest::tabOrder()
{
    auto form = makeForm();
    const QList<QWidget*> expected{form->ProgressBar, form->GoButton, form->cxListBox,
                                   form->FileNameCheckBox, form->BlankPageCheckBox};
    QList<QWidget*> chain;
    // Goes once around the focus chain from `ProgressBar` and keeps only the listed widgets, so
    // other widgets in between do not matter. The loop ends on coming back to the start.
    QWidget* widget = form->ProgressBar;
    do {
        if (expected.contains(widget))
            chain.append(widget);
        widget = widget->nextInFocusChain();
    } while (widget != form->ProgressBar);
    QCOMPARE(chain, expected);
}

void TMainFmTest::noHints()
{
    auto form = makeForm();
    // The file dialog is a window of its own, with the platform's hints.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        // Widgets in other windows are skipped, such as the file dialog.
        if (widget->window() == form.get())
            QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
    }
}

void TMainFmTest::listHiddenAtStart()
{
    auto form = showForm();
    auto* caption = form->findChild<QLabel*>(QStringLiteral("Panel2Caption"));
    QVERIFY(!form->cxListBox->isVisible());
    QVERIFY(caption->isVisible());
    // Adding a log line does not show the list by itself.
    form->AddLogLine(QStringLiteral("noch unsichtbar"));
    QVERIFY(!form->cxListBox->isVisible());

    form->cxListBox->setVisible(true);
    QVERIFY(form->cxListBox->geometry().contains(caption->geometry()));
    // The list lies above the caption: what is painted there is the list.
    const QPoint centre = caption->geometry().center();
    // `childAt` finds a widget inside the list, such as its viewport, so its parent is compared.
    QCOMPARE(form->Panel2->childAt(centre)->parentWidget(), form->cxListBox);
    // The part after the first `: ` is the message itself.
    QCOMPARE(form->cxListBox->item(0)->text().section(QStringLiteral(": "), 1), QStringLiteral("noch unsichtbar"));
}

void TMainFmTest::addLogLineFormat()
{
    auto form = makeForm();
    // Times are taken around both calls to bound the logged time.
    const QTime before = QTime::currentTime();
    form->AddLogLine(QString());
    form->AddLogLine(QStringLiteral("%1 %s 100%"));
    const QTime after = QTime::currentTime();

    const QString empty = form->cxListBox->item(0)->text();
    // An empty message still gets the time and the separator, then nothing more.
    const QRegularExpression emptyLine(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d): $"));
    const QRegularExpressionMatch match = emptyLine.match(empty);
    QVERIFY2(match.hasMatch(), qPrintable(empty));
    const QTime logged = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss"));
    // The log line shows seconds only, so `before` is cut to its whole second: 10:15:30.700
    // becomes 10:15:30.000, which a logged 10:15:30 satisfies.
    QVERIFY(logged >= before.addMSecs(-before.msec()) && logged <= after);
    // The text is taken as it is, never as a format.
    QVERIFY(form->cxListBox->item(1)->text().endsWith(QStringLiteral(": %1 %s 100%")));
}

void TMainFmTest::addLogLineSelectsAndScrolls()
{
    auto form = showForm();
    form->cxListBox->setVisible(true);
    // Sixty lines are more than the list shows at once, so it must scroll.
    for (int i = 0; i < 60; ++i) {
        form->AddLogLine(QStringLiteral("Zeile %1").arg(i));
        // Each new line becomes the current row and is selected.
        QCOMPARE(form->cxListBox->currentRow(), i);
        QVERIFY(form->cxListBox->item(i)->isSelected());
    }
    QCOMPARE(form->cxListBox->selectedItems().size(), 1);
    QListWidgetItem* last = form->cxListBox->item(59);
    const QRect visible = form->cxListBox->viewport()->rect();
    QVERIFY(visible.contains(form->cxListBox->visualItemRect(last)));
    // After scrolling to the last line, the first line lies entirely outside the viewport.
    QVERIFY(!visible.intersects(form->cxListBox->visualItemRect(form->cxListBox->item(0))));
    QCOMPARE(form->cxListBox->visualItemRect(last).height(), 19);
}

void TMainFmTest::storedOptionAcrossLifetimes()
{
    {
        auto form = makeForm();
        // Expects no stored value yet when the test run begins.
        QVERIFY(!form->FileNameCheckBox->isChecked());
        form->FileNameCheckBox->setChecked(true);
        form->BlankPageCheckBox->setChecked(true);
    }
    {
        auto form = makeForm();
        QVERIFY(form->FileNameCheckBox->isChecked());
        // The file-name option is stored across forms, but the blank-page option starts unchecked
        // every time.
        QVERIFY(!form->BlankPageCheckBox->isChecked());
        form->FileNameCheckBox->setChecked(false);
    }
    {
        auto form = makeForm();
        QVERIFY(!form->FileNameCheckBox->isChecked());
    }
}

void TMainFmTest::sysCommandValueRule_data()
{
    using Target = TMainFm::SysCommandTarget;
    QTest::addColumn<quint32>("command");
    QTest::addColumn<Target>("target");
    // Only these two exact values map to the application-level targets. Any low bit set, other
    // commands, a set high word and zero all keep the inherited handling.
    QTest::newRow("SC_MINIMIZE") << 0xF020u << Target::ApplicationMinimize;
    QTest::newRow("SC_RESTORE") << 0xF120u << Target::ApplicationRestore;
    QTest::newRow("minimize, low bit") << 0xF021u << Target::Inherited;
    QTest::newRow("minimize, low bits") << 0xF02Fu << Target::Inherited;
    QTest::newRow("restore, low bits") << 0xF122u << Target::Inherited;
    QTest::newRow("SC_MAXIMIZE") << 0xF030u << Target::Inherited;
    QTest::newRow("SC_CLOSE") << 0xF060u << Target::Inherited;
    QTest::newRow("high word set") << 0x1F020u << Target::Inherited;
    QTest::newRow("zero") << 0u << Target::Inherited;
}

void TMainFmTest::sysCommandValueRule()
{
    QFETCH(quint32, command);
    QFETCH(TMainFm::SysCommandTarget, target);
    // A static function, so no form is built for these rows.
    QCOMPARE(TMainFm::sysCommandTarget(command), target);
}

void TMainFmTest::websiteLinkOpensAddress()
{
    auto form = showForm();
    QList<QUrl> opened;
    // The opener records the address instead of opening it and reports success.
    form->setUrlOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    // Clicking the version panel must open nothing, while the link panel opens exactly the site's
    // address.
    QTest::mouseClick(form->m_versionPanel, Qt::LeftButton);
    QVERIFY(opened.isEmpty());
    QTest::mouseClick(form->m_linkPanel, Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.velmora.example"))});
}

namespace {

// Asks from another thread, as a second program would, while this thread
// goes on handling the window's events.
bool notifyFromOutside()
{
    // `answered` is written on the other thread and polled here.
    std::atomic<bool> answered = false;
    std::thread other([&answered] {
        answered = papyra::platform::SingleInstance::notifyRunning(TMainFm::kWindowClassName, 5000);
    });
    QElapsedTimer waited;
    waited.start();
    // Ends when the answer is true or after 5 s. A false answer therefore lets the full 5 s pass
    // before `join`.
    while (!answered && waited.elapsed() < 5000)
        QTest::qWait(20);
    other.join();
    return answered.load();
}

} // namespace

void TMainFmTest::raiseRequestActivatesWindow()
{
    auto form = showForm();
    QWidget other;
    other.show();
    // Another active window comes first, so the switch back to the form can be seen.
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));

    QVERIFY(notifyFromOutside());
    // `QTRY_COMPARE` keeps handling events until the form is active or the macro's timeout ends.
    QTRY_COMPARE(QApplication::activeWindow(), form.get());
}

void TMainFmTest::raiseRequestLeavesMinimisedWindow()
{
    auto form = showForm();
    form->showMinimized();
    QTRY_VERIFY(form->isMinimized());
    QVERIFY(notifyFromOutside());
    // Gives a queued raise a chance to be handled before the check.
    QTest::qWait(50);
    QVERIFY(form->isMinimized());
}
