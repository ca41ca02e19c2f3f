#include "converter/TMainFm.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "converter/AppImages.h"
#include "converter/ConversionTask.h"
#include "converter/TNewsInfo.h"
#include "platform/ApplicationTitle.h"
#include "platform/CommandLine.h"
#include "platform/DropFileTarget.h"
#include "platform/EventMonitor.h"
#include "platform/Exception.h"
#include "platform/FormFont.h"
#include "platform/Registry.h"
#include "platform/SingleInstance.h"
#include "platform/StyleManager.h"
#include "platform/TaskbarProgress.h"
#include "platform/Task.h"
#include "platform/TaskMessages.h"
#include "platform/TempFolder.h"
#include "renderer/ConverterTaskMsg.h"
#include "shared/ClientRoutines.h"

namespace papyra::converter {

using papyra::platform::EventMonitor;
using papyra::platform::Registry;
using papyra::platform::SingleInstance;
using papyra::platform::tahoma;
using papyra::platform::StyleManager;
using papyra::platform::TaskbarProgress;

const QString TMainFm::kWindowClassName = QStringLiteral("LUMIDOCMutexName");
const QString TMainFm::kWebsiteHost = QStringLiteral("www.velmora.example");
const QUrl TMainFm::kWebsiteUrl{QStringLiteral("https://www.velmora.example")};
const QString TMainFm::kStoreKey = QStringLiteral("\\Software\\Velmora\\Lumidoc\\Store");
const QString TMainFm::kStoreValueName = QStringLiteral("FileNameCheckBox.Checked");

namespace {

constexpr int kClientWidth = 360;
constexpr int kClientHeight = 361;
constexpr int kBottomPanelHeight = 84;
constexpr int kBottomPanelBorder = 5;
constexpr int kProgressBarHeight = 21;
constexpr int kStatusBarHeight = 18;
constexpr int kLogItemHeight = 19;
constexpr int kCheckBoxLeftMargin = 10;
constexpr int kCheckBoxTopMargin = 10;
constexpr int kAlignMargin = 3;

const QString kTaskbarAppUri = QStringLiteral("application://papyra64.desktop");
const QString kStatusBarSkin = QStringLiteral("Office2019DarkGray");
// The show command of the worker's window; no meaning on Linux.
constexpr int SW_SHOWNORMAL = 1;
const QString kWorkerNotStarted = QStringLiteral("%1 konnte nicht gestartet werden");
// How long closing waits for the conversion to stop; the engine stops
// between content operators, so only a library call that never returns
// takes longer, and then the process ends without it (main).
constexpr int kCloseWaitMs = 1500;
const QString kUpdateNotice = QStringLiteral("Update: Es gibt eine neuere Version von PAPYRA!");

QFrame* plainFrame(const QString& name, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

// The user's long time format without a time-zone field: a log line carries
// the wall-clock time only, such as 14:03:27.
QString longTimeText(const QTime& time)
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    return QLocale().toString(time, format.trimmed());
}

void addCheckBoxRow(QVBoxLayout* layout, QCheckBox* box, int topMargin)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(kCheckBoxLeftMargin, topMargin, kAlignMargin, kAlignMargin);
    row->addWidget(box);
    layout->addLayout(row);
}

} // namespace

TMainFm::TMainFm(QWidget* parent)
    : TMainFm(NewsCheck::Settings{}, parent)
{
}

TMainFm::TMainFm(const NewsCheck::Settings& news, QWidget* parent)
    : QMainWindow(parent)
    , m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
    , m_lastFolder(QDir::homePath())
{
    setObjectName(QStringLiteral("MainFm"));
    createComponents(news);
    SetWindowClassName();
    restoreProperties();
    FormCreate();
}

TMainFm::~TMainFm()
{
    ipwHTTP->abort();
    FormDestroy();
    storeProperties();
}

void TMainFm::setUrlOpener(UrlOpener opener)
{
    m_openUrl = std::move(opener);
}

TMainFm::SysCommandTarget TMainFm::sysCommandTarget(quint32 command)
{
    switch (command) {
    case SC_MINIMIZE:
        return SysCommandTarget::ApplicationMinimize;
    case SC_RESTORE:
        return SysCommandTarget::ApplicationRestore;
    default:
        return SysCommandTarget::Inherited;
    }
}

void TMainFm::createComponents(const NewsCheck::Settings& news)
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(tahoma(11));
    cxImageList1 = AppImages::imageList();

    ActionList = new QObject(this);
    ActionList->setObjectName(QStringLiteral("ActionList"));
    ConvertPDF = new QAction(cxImageList1.at(0), QStringLiteral("Convert PDF to OCR PDF"), ActionList);
    ConvertPDF->setObjectName(QStringLiteral("ConvertPDF"));
    connect(ConvertPDF, &QAction::triggered, this, &TMainFm::ConvertPDFExecute);
    acCheckUpdate = new QAction(cxImageList1.at(1), QStringLiteral("Auf Update prüfen"), ActionList);
    acCheckUpdate->setObjectName(QStringLiteral("acCheckUpdate"));
    connect(acCheckUpdate, &QAction::triggered, this, &TMainFm::acCheckUpdateExecute);
    m_clearQueueAction = new QAction(QStringLiteral("Warteschlange leeren"), ActionList);
    m_clearQueueAction->setObjectName(QStringLiteral("acClearQueue"));
    m_clearQueueAction->setEnabled(false);
    connect(m_clearQueueAction, &QAction::triggered, this, &TMainFm::acClearQueueExecute);

    createMenu();
    createPanels();
    createStatusBar();

    createOpenDialog();

    DropFileTarget = new papyra::platform::DropFileTarget(Panel2, this);
    DropFileTarget->setObjectName(QStringLiteral("DropFileTarget"));
    DropFileTarget->OnDrop = [this](QObject* sender, Qt::KeyboardModifiers shiftState, const QPoint& point,
                                    Qt::DropAction& effect) { DropFileTargetDrop(sender, shiftState, point, effect); };

    OmniEventMonitor = new EventMonitor(this);
    OmniEventMonitor->setObjectName(QStringLiteral("OmniEventMonitor"));
    connect(OmniEventMonitor, &EventMonitor::taskMessage, this, &TMainFm::OmniEventMonitorTaskMessage);
    connect(OmniEventMonitor, &EventMonitor::taskTerminated, this, &TMainFm::OmniEventMonitorTaskTerminated);

    dxTaskbarProgress = new TaskbarProgress(kTaskbarAppUri, this);
    dxTaskbarProgress->setObjectName(QStringLiteral("dxTaskbarProgress"));
    dxTaskbarProgress->linkTo(ProgressBar);

    cxPropertiesStore1 = {kStoreKey, kStoreValueName};

    ipwHTTP = new NewsCheck(news, this);
    ipwHTTP->setObjectName(QStringLiteral("ipwHTTP"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(1500);
    connect(Timer1, &QTimer::timeout, this, &TMainFm::Timer1Timer);
    Timer1->start();

    setDesignSize();
    setTabOrder();
}

void TMainFm::createMenu()
{
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // Kept in the window: the entries live on the bar itself, with their images.
    MainMenu1->setNativeMenuBar(false);
    AufUpdateprfen1 = new QAction(acCheckUpdate->icon(), acCheckUpdate->text(), this);
    AufUpdateprfen1->setObjectName(QStringLiteral("AufUpdateprfen1"));
    connect(AufUpdateprfen1, &QAction::triggered, acCheckUpdate, &QAction::trigger);

    // A bar entry with an image shows the image alone; flat tool buttons in
    // the bar show image and caption. Both entries are such buttons, side by
    // side in one row, so they share one height and one baseline and a
    // disabled one is drawn as disabled.
    auto* entries = new QWidget(MainMenu1);
    entries->setObjectName(QStringLiteral("MainMenu1Entries"));
    auto* row = new QHBoxLayout(entries);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(menuBarEntry(AufUpdateprfen1, entries));
    row->addWidget(menuBarEntry(m_clearQueueAction, entries));
    MainMenu1->setCornerWidget(entries, Qt::TopLeftCorner);
    setMenuBar(MainMenu1);
}

// The entry follows the action's caption, image and enabled state. It takes
// no default action, which would give it the action's text as a hint.
QToolButton* TMainFm::menuBarEntry(QAction* action, QWidget* parent)
{
    auto* entry = new QToolButton(parent);
    entry->setObjectName(action->objectName() + QStringLiteral("Button"));
    entry->setIcon(action->icon());
    entry->setText(action->text());
    entry->setEnabled(action->isEnabled());
    connect(entry, &QToolButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::enabledChanged, entry, &QWidget::setEnabled);
    entry->setToolButtonStyle(action->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    entry->setAutoRaise(true);
    entry->setFocusPolicy(Qt::NoFocus);
    // The full height of the row, one without an image included: the
    // captions are centred on one line.
    entry->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return entry;
}

void TMainFm::createPanels()
{
    PanelLeft = plainFrame(QStringLiteral("PanelLeft"), this);
    auto* layout = new QVBoxLayout(PanelLeft);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Created in tab order: the bottom panel before the drop zone.
    createBottomPanel();
    createDropZone();
    layout->addWidget(Panel2, 1);
    layout->addWidget(Panel1);
    setCentralWidget(PanelLeft);
}

void TMainFm::createBottomPanel()
{
    Panel1 = plainFrame(QStringLiteral("Panel1"), PanelLeft);
    Panel1->setFixedHeight(kBottomPanelHeight);
    auto* layout = new QVBoxLayout(Panel1);
    layout->setContentsMargins(kBottomPanelBorder, kBottomPanelBorder, kBottomPanelBorder, kBottomPanelBorder);
    layout->setSpacing(0);

    ProgressBar = new QProgressBar(Panel1);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setFixedHeight(kProgressBarHeight);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setStyleSheet(QStringLiteral(
        "QProgressBar { background: transparent; border: 1px solid palette(mid); }"
        "QProgressBar::chunk { background-color: rgb(40, 211, 0); }"));

    GoButton = new QPushButton(cxImageList1.at(0), QStringLiteral("Convert PDF to OCR PDF/A"), Panel1);
    GoButton->setObjectName(QStringLiteral("GoButton"));
    GoButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    GoButton->setEnabled(ConvertPDF->isEnabled());
    connect(GoButton, &QPushButton::clicked, ConvertPDF, &QAction::trigger);
    connect(ConvertPDF, &QAction::enabledChanged, GoButton, &QWidget::setEnabled);

    layout->addWidget(GoButton);
    layout->addWidget(ProgressBar);
}

void TMainFm::createDropZone()
{
    Panel2 = plainFrame(QStringLiteral("Panel2"), PanelLeft);
    auto* layout = new QVBoxLayout(Panel2);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The caption and the log share one place; the list, once shown, covers it.
    auto* logArea = new QGridLayout;
    logArea->setContentsMargins(0, 0, 0, 0);
    m_dropZoneCaption = new QLabel(QStringLiteral("You can drag the PDF file here"), Panel2);
    m_dropZoneCaption->setObjectName(QStringLiteral("Panel2Caption"));
    m_dropZoneCaption->setAlignment(Qt::AlignCenter);
    m_dropZoneCaption->setFont(tahoma(16));
    cxListBox = new QListWidget(Panel2);
    cxListBox->setObjectName(QStringLiteral("cxListBox"));
    cxListBox->setFrameShape(QFrame::NoFrame);
    cxListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxListBox->setUniformItemSizes(true);
    cxListBox->setStyleSheet(QStringLiteral("QListWidget::item { height: %1px; }").arg(kLogItemHeight));
    cxListBox->setVisible(false);
    logArea->addWidget(m_dropZoneCaption, 0, 0);
    logArea->addWidget(cxListBox, 0, 0);
    layout->addLayout(logArea, 1);

    BlankPageCheckBox = new QCheckBox(QStringLiteral("Automatisch Leerseiten entfernen"), Panel2);
    BlankPageCheckBox->setObjectName(QStringLiteral("BlankPageCheckBox"));
    BlankPageCheckBox->setFont(tahoma(13));
    FileNameCheckBox = new QCheckBox(QStringLiteral("OCR PDF mit Originalnamen speichern"), Panel2);
    FileNameCheckBox->setObjectName(QStringLiteral("FileNameCheckBox"));
    FileNameCheckBox->setFont(tahoma(13));
    addCheckBoxRow(layout, BlankPageCheckBox, kCheckBoxTopMargin);
    addCheckBoxRow(layout, FileNameCheckBox, kAlignMargin);
}

void TMainFm::createStatusBar()
{
    dxStatusBar = new QStatusBar(this);
    dxStatusBar->setObjectName(QStringLiteral("dxStatusBar"));
    dxStatusBar->setFixedHeight(kStatusBarHeight);
    dxStatusBar->setSizeGripEnabled(false);
    dxStatusBar->setStyleSheet(StyleManager::styleSheet(kStatusBarSkin));

    m_versionPanel = new QLabel(QStringLiteral("PAPYRA 5.7"), dxStatusBar);
    m_versionPanel->setObjectName(QStringLiteral("dxStatusBarPanel1"));
    m_versionPanel->setFixedWidth(100);

    m_linkPanel = new QLabel(kWebsiteHost, dxStatusBar);
    m_linkPanel->setObjectName(QStringLiteral("dxStatusBarPanel2"));
    m_linkPanel->setMinimumWidth(50);
    m_linkPanel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_linkPanel->setFont(tahoma(11, true));
    m_linkPanel->setCursor(Qt::PointingHandCursor);
    m_linkPanel->installEventFilter(this);

    dxStatusBar->addWidget(m_versionPanel);
    dxStatusBar->addWidget(m_linkPanel, 1);
    setStatusBar(dxStatusBar);
}

void TMainFm::setDesignSize()
{
    // The 360 x 361 client area lies below the menu bar, which Qt counts
    // inside the window.
    resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
}

// The progress bar takes no focus, so Qt keeps it where it was created:
// before the button.
void TMainFm::setTabOrder()
{
    QWidget::setTabOrder(GoButton, cxListBox);
    QWidget::setTabOrder(cxListBox, FileNameCheckBox);
    QWidget::setTabOrder(FileNameCheckBox, BlankPageCheckBox);
}

// Qt has no window classes: the class name names the single-instance socket
// instead, which lives exactly as long as the window.
void TMainFm::SetWindowClassName()
{
    m_instance = new SingleInstance(kWindowClassName, this);
    if (!m_instance->listen())
        qWarning("papyra64: another instance holds the single-instance socket");
    connect(m_instance, &SingleInstance::raiseRequested, this, [this] {
        if (isMinimized()) {
            // A minimised window stays so; its task-bar entry asks for attention.
            QApplication::alert(this);
            return;
        }
        raise();
        activateWindow();
    });
}

void TMainFm::restoreProperties()
{
    try {
        Registry registry(papyra::platform::KEY_READ);
        if (registry.openKey(cxPropertiesStore1.StorageName, false)
            && registry.valueExists(cxPropertiesStore1.ValueName))
            FileNameCheckBox->setChecked(registry.readBool(cxPropertiesStore1.ValueName));
    } catch (const papyra::platform::Exception&) {
        // A damaged value leaves the option unchecked.
    }
}

void TMainFm::storeProperties()
{
    try {
        Registry registry(papyra::platform::KEY_ALL_ACCESS);
        registry.deleteKey(cxPropertiesStore1.StorageName);
        if (registry.openKey(cxPropertiesStore1.StorageName, true)) {
            registry.writeBool(cxPropertiesStore1.ValueName, FileNameCheckBox->isChecked());
            registry.closeKey();
        }
    } catch (const papyra::platform::Exception& error) {
        qWarning("papyra64: option not stored: %s", qUtf8Printable(error.message()));
    }
}

void TMainFm::FormCreate()
{
    FilesBuffer = std::make_unique<ConversionQueue>();
    setWindowTitle(QStringLiteral("Velmoras PDF OCR Konverter x64"));
}

void TMainFm::FormShow()
{
}

void TMainFm::FormDestroy()
{
    FilesBuffer.reset();
}

void TMainFm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TMainFm::closeEvent(QCloseEvent* event)
{
    // A running update check must not hold the closing window.
    ipwHTTP->abort();
    m_closing = true;
    StopConversion();
    QMainWindow::closeEvent(event);
}

// Closing is the only way to stop a conversion: the task is told to stop,
// and what it wrote for the worker goes, since no worker will come for it.
void TMainFm::StopConversion()
{
    if (!FScanTask)
        return;
    m_conversionAbandoned = !FScanTask->terminate(kCloseWaitMs);
    // A message still queued, such as the worker start, must not arrive now.
    disconnect(OmniEventMonitor, nullptr, this, nullptr);
    ConversionTask::removeWritten(m_conversionFiles);
    m_conversionFiles.clear();
}

// The window manager's minimise and restore stand in for the system
// commands: a change into the minimised state is SC_MINIMIZE, a change out of
// it SC_RESTORE. Both are kept from the window's inherited handling.
void TMainFm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool wasMinimized = change->oldState().testFlag(Qt::WindowMinimized);
        const bool minimized = windowState().testFlag(Qt::WindowMinimized);
        if (wasMinimized != minimized && HandleSysCommand(minimized ? SC_MINIMIZE : SC_RESTORE)) {
            event->accept();
            return;
        }
    }
    QMainWindow::changeEvent(event);
}

// Minimise and restore belong to the application, not to this window. Qt has
// no hidden application window to minimise or restore, so there is nothing
// further to do: the window manager has already changed the window's state,
// and the command is only kept from the window's own handling. True when the
// command was taken.
bool TMainFm::HandleSysCommand(quint32 command)
{
    switch (sysCommandTarget(command)) {
    case SysCommandTarget::ApplicationMinimize:
    case SysCommandTarget::ApplicationRestore:
        return true;
    case SysCommandTarget::Inherited:
        break;
    }
    return false;
}

bool TMainFm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_linkPanel && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_linkPanel->rect().contains(mouse->position().toPoint())) {
            dxStatusBarPanels1Click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainFm::dxStatusBarPanels1Click()
{
    m_openUrl(kWebsiteUrl);
}

void TMainFm::AddLogLine(const QString& text)
{
    cxListBox->addItem(QStringLiteral("%1: %2").arg(longTimeText(QTime::currentTime()), text));
    const int index = cxListBox->count() - 1;
    cxListBox->setCurrentRow(index);
    cxListBox->scrollToItem(cxListBox->item(index));
    QCoreApplication::processEvents();
}

void TMainFm::createOpenDialog()
{
    OpenDialog = new QFileDialog(this, QString(), m_lastFolder, QStringLiteral("PDF (*.pdf)"));
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog->setDefaultSuffix(QStringLiteral("pdf"));
    // The dialog hands over its files when the user confirms; a cancel sends
    // nothing. Queued: the signal comes from inside the dialog's own key or
    // button handling, and the conversion, which runs events, starts only
    // once the dialog has closed.
    connect(OpenDialog, &QFileDialog::filesSelected, this, &TMainFm::convertFiles, Qt::QueuedConnection);
    // Return in the name field while its completion list shows closes the
    // dialog, but the list closes only when the field loses the focus, which
    // is up to the window manager. Left open it would stay on the screen and
    // its mouse grab would swallow the next click into the window.
    connect(OpenDialog, &QDialog::finished, this, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
}

void TMainFm::ConvertPDFExecute()
{
    // A fresh dialog each time, in the folder of the last file chosen or
    // dropped: one used before keeps its name and selection, and a path the
    // user types would be appended to them.
    OpenDialog->deleteLater();
    createOpenDialog();
    // Window-modal but not blocking: the window keeps handling the running
    // conversion's messages, and the choice arrives through filesSelected.
    OpenDialog->open();
}

void TMainFm::DropFileTargetDrop(QObject*, Qt::KeyboardModifiers, const QPoint&, Qt::DropAction&)
{
    // The drop target has chosen copy or link; the effect stays as it is.
    convertFiles(DropFileTarget->Files());
}

// Every file is converted, one at a time: the first at once when no
// conversion runs, the others after it in the order given.
void TMainFm::convertFiles(const QStringList& files)
{
    if (files.isEmpty())
        return;
    m_lastFolder = QFileInfo(files.constLast()).absolutePath();
    if (m_busy) {
        enqueue(files);
        return;
    }
    StartConversion(files.first());
    enqueue(files.mid(1));
}

void TMainFm::enqueue(const QStringList& files)
{
    if (files.isEmpty())
        return;
    // Files chosen after the user asked to clear the queue do not go with it.
    if (Abbrechen) {
        dropQueue();
        Abbrechen = false;
    }
    // All entries go in before the first log line: logging lets the end of
    // the running task be handled, which must find the whole queue.
    const QStringList lines = FilesBuffer->append(files);
    updateClearQueue();
    for (const QString& line : lines)
        AddLogLine(line);
}

void TMainFm::StartConversion(const QString& fileName)
{
    if (m_closing)
        return;
    Abbrechen = false;
    SetBusy(true);
    DropFileTarget->setEnabled(false);
    cxListBox->setVisible(true);
    QCoreApplication::processEvents();
    // A close handled just now found no task to stop; none may start after it.
    if (m_closing)
        return;

    using namespace papyra::shared;
    const QString tempSaveName = StripTrailingBackslash(GetCacheDir()) + "/" + CreateGuidString() + ".tif";
    const QString tempSaveName2 = StripTrailingBackslash(GetCacheDir()) + "/" + CreateGuidString() + ".DAT";
    const QString newFileName = InsertFileNameSuffix(fileName, FileNameCheckBox->isChecked() ? "_ORG" : "_OCR");

    m_conversionFiles = {tempSaveName, tempSaveName2};
    papyra::platform::TaskControlPtr task = papyra::platform::createTask(&TMainFm::PDF2TiffTask, "PDF2Tiff");
    task->monitorWith(*OmniEventMonitor)
        .setParameter("Source", fileName)
        .setParameter("newFileName", newFileName)
        .setParameter("tempSaveName", tempSaveName)
        .setParameter("tempSaveName2", tempSaveName2)
        .setParameter("RemoveBlankPage", BlankPageCheckBox->isChecked())
        .run();
    FScanTask = task;
}

void TMainFm::SetBusy(bool busy)
{
    m_busy = busy;
    updateClearQueue();
}

void TMainFm::updateClearQueue()
{
    m_clearQueueAction->setEnabled(m_busy && !Abbrechen && !FilesBuffer->isEmpty());
}

void TMainFm::acClearQueueExecute()
{
    if (!m_busy || FilesBuffer->isEmpty())
        return;
    // The running conversion goes on; the queue goes when it ends.
    Abbrechen = true;
    updateClearQueue();
    AddLogLine(QStringLiteral("Die Warteschlange wird nach der laufenden Konvertierung geleert"));
}

void TMainFm::OmniEventMonitorTaskMessage(const papyra::platform::TaskControlPtr&,
                                          const papyra::platform::OmniMessage& msg)
{
    using namespace papyra::renderer;
    const auto addLogLine = [this](const QVariant& data) { AddLogLine(data.toString()); };
    papyra::platform::handleTaskMessage(
        msg, {
                 {MSG_NOTICE, addLogLine},
                 {MSG_LOG, addLogLine},
                 // A maximum of 0 would turn the bar into a busy indicator.
                 {MSG_PAGECOUNT, [this](const QVariant& data) { ProgressBar->setMaximum(std::max(1, data.toInt())); }},
                 // The TIFF writer's percentages run past the page count: a full bar.
                 {MSG_PROGRESS,
                  [this](const QVariant& data) {
                      ProgressBar->setValue(std::clamp(data.toInt(), ProgressBar->minimum(), ProgressBar->maximum()));
                  }},
                 {MSG_STARTWORKER,
                  [this](const QVariant& data) {
                      // From here on the files are the worker's.
                      m_conversionFiles.clear();
                      StartWorker(data.toString());
                  }},
             });
}

void TMainFm::OmniEventMonitorTaskTerminated(const papyra::platform::TaskControlPtr&)
{
    ProgressBar->setValue(0);
    FScanTask.reset();
    m_conversionFiles.clear();
    if (Abbrechen)
        dropQueue();
    if (!FilesBuffer->isEmpty()) {
        // Taken out before it starts: the start handles events, and a clear
        // or a new choice in between must not touch the file being started.
        StartConversion(FilesBuffer->takeFirst());
        updateClearQueue();
        return;
    }
    DropFileTarget->setEnabled(true);
    SetBusy(false);
}

void TMainFm::dropQueue()
{
    const QString line = FilesBuffer->clear();
    if (line.isEmpty())
        return;
    updateClearQueue();
    AddLogLine(line);
}

void TMainFm::PDF2TiffTask(papyra::platform::Task& task)
{
    ConversionTask conversion;
    conversion.Source = task.param("Source").toString();
    conversion.tempSaveName = task.param("tempSaveName").toString();
    conversion.newFileName = task.param("newFileName").toString();
    conversion.tempSaveName2 = task.param("tempSaveName2").toString();
    conversion.RemoveBlankPage = task.param("RemoveBlankPage").toBool();
    conversion.run(task);
}

namespace {

// The files the worker takes over: its TIFF and its metadata file.
QStringList workerInputs(const QString& arguments)
{
    const QStringList items = papyra::platform::splitCommandLine(arguments);
    return {papyra::platform::commandLineValue(items, QStringLiteral("Source")),
            papyra::platform::commandLineValue(items, QStringLiteral("Info"))};
}

} // namespace

void TMainFm::StartWorker(const QString& arguments)
{
    const QString worker = ConversionTask::workerPath();
    if (!QFileInfo(worker).isFile()) {
        QMessageBox box(QMessageBox::NoIcon, papyra::platform::applicationTitle(),
                        "File not exists, " + ConversionTask::workerName(), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    // The worker's inputs carry its process id from the moment it exists: a
    // later start's clean-up then leaves them alone even when this converter
    // ends before the worker has taken them over itself. They are read first,
    // so that only the marking follows the start.
    const QStringList inputs = workerInputs(arguments);
    pid_t workerId = -1;
    if (papyra::shared::RunProcess(worker, arguments, SW_SHOWNORMAL, &workerId)) {
        for (const QString& input : inputs)
            papyra::platform::TempFolder::handOver(input, workerId);
    } else {
        // Too long a command line or a program that cannot run: the document
        // would silently never arrive, so say so.
        AddLogLine(kWorkerNotStarted.arg(ConversionTask::workerName()));
    }
    GoButton->setVisible(true);
}

void TMainFm::CheckNews()
{
    // One check at a time: the menu command can come while one still waits.
    if (!ipwHTTP->isIdle())
        return;
    // Without a private temporary folder the news file would land in "/".
    const QString tempDir = papyra::shared::GetTempDir();
    if (tempDir.isEmpty())
        return;
    const QString localFile = tempDir + QStringLiteral("/papyranews.ini");
    if (!ipwHTTP->get(localFile) || !QFileInfo::exists(localFile))
        return;
    const TNewsInfo news = TNewsInfo::read(localFile);
    if (news.Build > NewsBuildThreshold) {
        AddLogLine(kUpdateNotice);
        AddLogLine(news.UpdateMsg);
        const QUrl page = news.updatePage();
        if (!page.isEmpty())
            m_openUrl(page);
        cxListBox->setVisible(true);
    }
    QFile::remove(localFile);
}

void TMainFm::acCheckUpdateExecute()
{
    CheckNews();
    QCoreApplication::processEvents();
}

void TMainFm::Timer1Timer()
{
    Timer1->stop();
    CheckNews();
    stayOnTop();
}

// QWidget::setWindowFlag would destroy the native window and make a new one:
// a new X window id, unmapped and mapped again, losing its placement, focus
// and whatever holds the old window. The existing window takes the hint in
// place instead (_NET_WM_STATE_ABOVE on X11); the widget only records it.
void TMainFm::stayOnTop()
{
    QWindow* window = windowHandle();
    if (!window) {
        // No native window yet: it is made with the hint.
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        return;
    }
    overrideWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    window->setFlag(Qt::WindowStaysOnTopHint, true);
}

} // namespace papyra::converter
