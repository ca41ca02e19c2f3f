#include "worker/TOcrMain.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/CommandLine.h"
#include "platform/EventMonitor.h"
#include "platform/Exception.h"
#include "platform/FileNameLimit.h"
#include "platform/FormFont.h"
#include "platform/Task.h"
#include "platform/TaskMessages.h"
#include "shared/ClientRoutines.h"
#include "shared/LaunchToken.h"
#include "worker/DocInfoReader.h"
#include "worker/FailureBox.h"
#include "worker/TNSOCR.h"
#include "worker/WorkerTaskMsg.h"

namespace papyra::worker {

using platform::tahoma;

namespace {

constexpr int kClientWidth = 273;
constexpr int kClientHeight = 115;
constexpr int kCloseDelayMs = 1000;
constexpr int kCloseQuerySleepMs = 100;
constexpr int kStopWaitMs = 60000;
// Between two polls of the engine: keeps the task from spinning a core while
// progress and a cancel request are still noticed promptly.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

constexpr int32_t kProcessingFlags = NSOCR_PROCESS_FLAGS;
constexpr int32_t kImageLayerBlockType = 0;

const QString kProducer = QStringLiteral("Velmora Software Tools");

bool isEngineError(int32_t result)
{
    return result > static_cast<int32_t>(NSOCR_ERROR_FIRST);
}

[[noreturn]] void raise(const QString& text)
{
    throw platform::Exception(text);
}

void raiseOnError(int32_t result, const QString& text)
{
    if (isEngineError(result))
        raise(text + QString::number(result));
}

// A file in the sense of the task: something that exists and is no folder.
bool fileExists(const QString& name)
{
    const QFileInfo info(name);
    return info.exists() && !info.isDir();
}

void removeFile(const QString& name)
{
    if (!name.isEmpty())
        QFile::remove(name);
}

// Why a save failed, in words the user can act on: the engine tells the
// recognition's failures apart; for a file that could not be written the
// destination's folder usually is the cause.
QString saveFailureReason(int32_t result, const QString& destination)
{
    if (result == static_cast<int32_t>(NSOCR_ERROR_OCRFAILED))
        return QStringLiteral("The text recognition failed");
    if (result == static_cast<int32_t>(NSOCR_ERROR_CANCELLED))
        return QStringLiteral("The text recognition was cancelled");
    if (result == static_cast<int32_t>(NSOCR_ERROR_CANNOTLOADIMAGE))
        return QStringLiteral("A page of the image file could not be read; the file is damaged");
    const QFileInfo folder(QFileInfo(destination).absolutePath());
    if (!folder.isDir())
        return QStringLiteral("The folder \"%1\" does not exist").arg(folder.filePath());
    if (!folder.isWritable())
        return QStringLiteral("No permission to write into the folder \"%1\"").arg(folder.filePath());
    return QStringLiteral("The file could not be written");
}

// The engine's work from the start of the OCR to the save; the image and the
// saver are destroyed by the caller however this is left.
void recognizeAndSave(platform::Task& task, TNSOCR& ocr, NSOCR_HANDLE ImgObj, NSOCR_HANDLE SvrObj,
                      NSOCR_HANDLE CfgObj, const QStringList& info)
{
    ocr.Svr_NewDocument(SvrObj);
    ocr.Cfg_SetOption(CfgObj, kImageLayerBlockType, QStringLiteral("Saver/PDF/ImageLayer"), QStringLiteral("1"));
    // The existence test at the start cannot see a file made at the destination
    // during the recognition: the save itself never replaces one either.
    ocr.Cfg_SetOption(CfgObj, kImageLayerBlockType, QStringLiteral("Saver/ReplaceExisting"),
                      task.param(QStringLiteral("Override")).toBool() ? QStringLiteral("1") : QStringLiteral("0"));

    ocr.Svr_SetDocumentInfo(SvrObj, NSOCR_INFO_PRODUCER, kProducer);
    ocr.Svr_SetDocumentInfo(SvrObj, NSOCR_INFO_TITLE, DocInfoReader::value(info, QStringLiteral("Title")));
    ocr.Svr_SetDocumentInfo(SvrObj, NSOCR_INFO_AUTHOR, DocInfoReader::value(info, QStringLiteral("Author")));
    ocr.Svr_SetDocumentInfo(SvrObj, NSOCR_INFO_CREATOR, DocInfoReader::value(info, QStringLiteral("Creator")));
    ocr.Svr_SetDocumentInfo(SvrObj, NSOCR_INFO_SUBJECT, DocInfoReader::value(info, QStringLiteral("Subject")));
    ocr.Svr_SetDocumentInfo(SvrObj, NSOCR_INFO_KEYWORDS, DocInfoReader::value(info, QStringLiteral("Keywords")));

    const QString source = task.param(QStringLiteral("Source")).toString();
    raiseOnError(ocr.Img_LoadFile(ImgObj, source), QStringLiteral("Image load error:"));

    raiseOnError(ocr.Ocr_ProcessPages(ImgObj, SvrObj, 0, -1, 0, kProcessingFlags | NSOCR_PROCESS_ASYNC),
                 QStringLiteral("OCR error:"));

    auto IsOcrDone = [&] {
        return ocr.Ocr_ProcessPages(ImgObj, 0, 0, 0, 0, NSOCR_PROCESS_GETSTATE) !=
               static_cast<int32_t>(NSOCR_ERROR_OPERATIONNOTFINISHED);
    };
    int32_t lastProgress = 0;
    while (!IsOcrDone()) {
        if (task.terminated()) {
            ocr.Ocr_ProcessPages(ImgObj, 0, 0, 0, 0, NSOCR_PROCESS_CANCEL);
            raise(QStringLiteral("Anwender Abbruch"));
        }
        const int32_t progress = ocr.Ocr_ProcessPages(ImgObj, 0, 0, 0, 0, NSOCR_PROCESS_GETPROGRESS);
        if (progress < static_cast<int32_t>(NSOCR_ERROR_FIRST) && progress != lastProgress) {
            lastProgress = progress;
            task.comm().send(MSG_OCRPROGRESS, progress);
        }
        std::this_thread::sleep_for(kPollInterval);
    }

    // A failed save must not pass for a finished document.
    const QString destination = task.param(QStringLiteral("Destination")).toString();
    const int32_t saved = ocr.Svr_SaveToFile(SvrObj, destination);
    if (saved == static_cast<int32_t>(NSOCR_ERROR_FILEEXISTS))
        raise(QStringLiteral("Die Datei existiert bereits"));
    if (isEngineError(saved))
        raise(QStringLiteral("Cannot save \"%1\"! %2. Save error:%3")
                  .arg(destination, saveFailureReason(saved, destination))
                  .arg(saved));
}

// Steps from the existence test of the destination to the save.
void runEngine(platform::Task& task, TNSOCR& ocr, QStringList& info)
{
    const QString destination = task.param(QStringLiteral("Destination")).toString();
    if (!task.param(QStringLiteral("Override")).toBool() && fileExists(destination))
        raise(QStringLiteral("Die Datei existiert bereits"));
    // The save could not create such a name, but only after the whole
    // recognition and with no word of the cause.
    const QFileInfo destinationInfo(destination);
    const qsizetype nameBytes = QFile::encodeName(destinationInfo.fileName()).size();
    const qsizetype longest = platform::longestFileName(destinationInfo.absolutePath());
    if (nameBytes > longest)
        raise(QStringLiteral("Cannot save the PDF: its file name is %1 bytes long, "
                             "the file system allows at most %2.\n%3")
                  .arg(QString::number(nameBytes), QString::number(longest), destination));
    if (task.terminated())
        raise(QStringLiteral("Anwender Abbruch"));

    const QString infoName = task.param(QStringLiteral("Info")).toString();
    if (fileExists(infoName))
        info = DocInfoReader::readLines(infoName);

    if (!ocr.IsDllLoaded())
        raise(QStringLiteral("Cannot locate NSOCR.so!"));

    NSOCR_HANDLE CfgObj = 0;
    NSOCR_HANDLE OcrObj = 0;
    NSOCR_HANDLE ImgObj = 0;
    raiseOnError(ocr.Engine_InitializeAdvanced(CfgObj, OcrObj, ImgObj), QStringLiteral("OCR Load Errorcode:"));

    NSOCR_HANDLE SvrObj = 0;
    raiseOnError(ocr.Svr_Create(CfgObj, NSOCR_SVR_FORMAT_PDF, SvrObj), QStringLiteral("OCR Server create error:"));

    try {
        recognizeAndSave(task, ocr, ImgObj, SvrObj, CfgObj, info);
    } catch (...) {
        ocr.Img_Destroy(ImgObj);
        ocr.Svr_Destroy(SvrObj);
        throw;
    }
    ocr.Img_Destroy(ImgObj);
    ocr.Svr_Destroy(SvrObj);
}

} // namespace

TOcrMain::TOcrMain(const QStringList& arguments, const QString& libraryPath, ApplicationExit exitApplication,
                   QWidget* parent)
    // Above other windows: the converter keeps itself on top, and the
    // progress and the cancel button must not open underneath it.
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      m_libraryPath(libraryPath.isEmpty() ? DefaultLibraryPath() : libraryPath),
      m_exitApplication(exitApplication ? std::move(exitApplication)
                                        : ApplicationExit([](int code) { QCoreApplication::exit(code); }))
{
    createControls();
    FormCreate(arguments);
}

TOcrMain::~TOcrMain()
{
    // The task must not outlive the window that monitors it.
    if (FScanTask)
        FScanTask->terminate();
}

bool TOcrMain::AcceptsArguments(const QStringList& arguments)
{
    return platform::commandLineValue(arguments, QStringLiteral("PID")) == shared::LaunchToken;
}

QString TOcrMain::DefaultLibraryPath()
{
    return shared::StripTrailingBackslash(shared::GetExeDir()) + QStringLiteral("/bin/NSOCR.so");
}

void TOcrMain::createControls()
{
    setObjectName(QStringLiteral("OcrMain"));
    setWindowTitle(QStringLiteral("Velmora Software OCR"));
    setFont(tahoma(11));
    setFixedSize(kClientWidth, kClientHeight);

    // The status text is centred on the whole panel, the progress bar lies over its bottom.
    DlgPanel = new QLabel(QStringLiteral("Starten Sie Papyra.exe"), this);
    DlgPanel->setObjectName(QStringLiteral("DlgPanel"));
    DlgPanel->setAlignment(Qt::AlignCenter);
    DlgPanel->setFont(tahoma(13));
    ProgressBar1 = new QProgressBar(DlgPanel);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFixedHeight(17);
    auto* panelLayout = new QVBoxLayout(DlgPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    panelLayout->addStretch(1);
    panelLayout->addWidget(ProgressBar1);

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(41);
    Panel2->setFrameShape(QFrame::NoFrame);
    Button1 = new QPushButton(QStringLiteral("Abbrechen"), Panel2);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(99, 8, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &TOcrMain::Button1Click);

    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    formLayout->addWidget(DlgPanel, 1);
    formLayout->addWidget(Panel2);

    OmniEventMonitor = new platform::EventMonitor(this);
    OmniEventMonitor->setObjectName(QStringLiteral("OmniEventMonitor"));
    connect(OmniEventMonitor, &platform::EventMonitor::taskMessage, this, &TOcrMain::OmniEventMonitorTaskMessage);
    connect(OmniEventMonitor, &platform::EventMonitor::taskTerminated, this,
            &TOcrMain::OmniEventMonitorTaskTerminated);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(kCloseDelayMs);
    connect(Timer, &QTimer::timeout, this, &TOcrMain::TimerTimer);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TOcrMain::FormCreate(const QStringList& arguments)
{
    Button1->setEnabled(false);

    const QString Source = platform::commandLineValue(arguments, QStringLiteral("Source"));
    const QString Dest = platform::commandLineValue(arguments, QStringLiteral("Dest"));
    const QString Info = platform::commandLineValue(arguments, QStringLiteral("Info"));
    const bool Override = platform::commandLineValue(arguments, QStringLiteral("Override")) == u"Yes";
    const bool PDFA = platform::commandLineValue(arguments, QStringLiteral("PDFA")) == u"Yes";

    if (arguments.isEmpty())
        return;

    if (!AcceptsArguments(arguments)) {
        // As a terminate request: the loop ends as soon as it runs.
        QMetaObject::invokeMethod(this, [this] { m_exitApplication(m_exitCode); }, Qt::QueuedConnection);
        return;
    }

    DlgPanel->setText(QStringLiteral("OCR Erkennung... Bitte etwas Geduld"));

    if (!FScanTask) {
        const QString libraryPath = m_libraryPath;
        FScanTask = platform::createTask([libraryPath](platform::Task& task) { OcrTask(task, libraryPath); },
                                         QStringLiteral("Tiff2PDFOCR"));
        FScanTask->monitorWith(*OmniEventMonitor)
            .setParameter(QStringLiteral("Source"), Source)
            .setParameter(QStringLiteral("Destination"), Dest)
            .setParameter(QStringLiteral("Info"), Info)
            .setParameter(QStringLiteral("Override"), Override)
            .setParameter(QStringLiteral("PDFA"), PDFA)
            .run();
    }
}

void TOcrMain::OmniEventMonitorTaskMessage(const platform::TaskControlPtr& /*task*/,
                                           const platform::OmniMessage& msg)
{
    platform::handleTaskMessage(
        msg, {
                 {MSG_DESTINATION, [this](const QVariant& data) { setWindowTitle(data.toString()); }},
                 {MSG_FAILURE,
                  [this](const QVariant& data) {
                      m_exitCode = 1;
                      showFailure(data.toString());
                  }},
                 {MSG_OCRPROGRESS, [this](const QVariant& data) { ProgressBar1->setValue(data.toInt()); }},
                 {MSG_CANCELENABLED, [this](const QVariant& data) { Button1->setEnabled(data.toBool()); }},
                 {MSG_DELETEFILE, [](const QVariant& data) { QFile::remove(data.toString()); }},
             });
}

void TOcrMain::showFailure(const QString& text)
{
    FailureBox box(text);
    m_failureBoxOpen = true;
    box.exec();
    m_failureBoxOpen = false;
    // The task usually ends while the box is open: the window closes only
    // after the user has read why no PDF came of the run.
    if (m_closeAfterFailureBox) {
        m_closeAfterFailureBox = false;
        Timer->start();
    }
}

void TOcrMain::OmniEventMonitorTaskTerminated(const platform::TaskControlPtr& /*task*/)
{
    ProgressBar1->setValue(0);
    FScanTask.reset();
    if (m_failureBoxOpen)
        m_closeAfterFailureBox = true;
    else
        Timer->start();
}

void TOcrMain::TimerTimer()
{
    Timer->stop();
    close();
    m_exitApplication(m_exitCode);
}

void TOcrMain::StopTask()
{
    if (!FScanTask)
        return;
    FScanTask->terminate();
    FScanTask->waitFor(kStopWaitMs);
    FScanTask.reset();
}

void TOcrMain::Button1Click()
{
    StopTask();
}

bool TOcrMain::FormCloseQuery()
{
    StopTask();
    std::this_thread::sleep_for(std::chrono::milliseconds(kCloseQuerySleepMs));
    return true;
}

void TOcrMain::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TOcrMain::OcrTask(platform::Task& task, const QString& libraryPath)
{
    task.comm().send(MSG_CANCELENABLED, true);
    task.comm().send(MSG_DESTINATION, task.param(QStringLiteral("Destination")).toString());

    auto ocr = std::make_unique<TNSOCR>(libraryPath);
    QStringList info;

    try {
        runEngine(task, *ocr, info);
    } catch (const platform::Exception& e) {
        task.comm().send(MSG_FAILURE, e.message());
    } catch (const std::exception& e) {
        // The library's own errors (out of memory above all) are failures like
        // any other: reported, and the engine released and the temporary files
        // removed, instead of a silent end that passes for success.
        task.comm().send(MSG_FAILURE, QString::fromLocal8Bit(e.what()));
    }

    ocr->Engine_Uninitialize();
    info.clear();
    task.comm().send(MSG_CANCELENABLED, false);
    removeFile(task.param(QStringLiteral("Source")).toString());
    removeFile(task.param(QStringLiteral("Info")).toString());
    // The module is unloaded only now that the engine has no work left.
    ocr.reset();
}

} // namespace papyra::worker
