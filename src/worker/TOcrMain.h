#pragma once

#include <functional>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/TaskControl.h"
#include "platform/TaskState.h"

class QCloseEvent;
class QProgressBar;
class QPushButton;
class QTimer;
class QLabel;
class QFrame;

namespace papyra::platform {
class EventMonitor;
class Task;
} // namespace papyra::platform

namespace papyra::worker {

// The worker's only window: shows the OCR task's progress, offers to cancel it
// and closes itself one second after the task has ended; after a failure, one
// second after the user has confirmed its box.
class TOcrMain : public QWidget {
    Q_OBJECT
public:
    // Ends the application's event loops with the exit code.
    using ApplicationExit = std::function<void(int exitCode)>;

    // arguments: the command line's items after the program path. libraryPath
    // empty: the engine module in "bin" beside the program. exitApplication
    // empty: QCoreApplication::exit. FormCreate runs here.
    explicit TOcrMain(const QStringList& arguments, const QString& libraryPath = {},
                      ApplicationExit exitApplication = {}, QWidget* parent = nullptr);
    ~TOcrMain() override;

    // 0, or 1 once a failure has been shown.
    int ExitCode() const { return m_exitCode; }
    // The engine module the OCR task loads.
    QString LibraryPath() const { return m_libraryPath; }
    bool HasTask() const { return FScanTask != nullptr; }
    // True when the command line is the converter's: it carries the launch
    // token. Only then may the worker touch any file it names or finds.
    static bool AcceptsArguments(const QStringList& arguments);

    // The task procedure of "Tiff2PDFOCR". Reads nothing of the form: it runs
    // on the task's thread and reports only through task messages.
    static void OcrTask(platform::Task& task, const QString& libraryPath);
    static QString DefaultLibraryPath();

    QProgressBar* ProgressBar1 = nullptr;
    QLabel* DlgPanel = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* Button1 = nullptr;
    platform::EventMonitor* OmniEventMonitor = nullptr;
    QTimer* Timer = nullptr;

public slots:
    void Button1Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void OmniEventMonitorTaskMessage(const papyra::platform::TaskControlPtr& task,
                                     const papyra::platform::OmniMessage& msg);
    void OmniEventMonitorTaskTerminated(const papyra::platform::TaskControlPtr& task);
    void TimerTimer();

private:
    void createControls();
    void FormCreate(const QStringList& arguments);
    bool FormCloseQuery();
    void StopTask();
    void showFailure(const QString& text);

    platform::TaskControlPtr FScanTask;
    QString m_libraryPath;
    ApplicationExit m_exitApplication;
    int m_exitCode = 0;
    bool m_failureBoxOpen = false;
    // The task ended while the failure box was open; the close timer starts
    // when the box has been confirmed.
    bool m_closeAfterFailureBox = false;
};

} // namespace papyra::worker
