#pragma once

#include <functional>
#include <memory>

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QStringList>
#include <QUrl>

#include "converter/ConversionQueue.h"
#include "converter/NewsCheck.h"
#include "platform/TaskControl.h"
#include "platform/TaskState.h"

class QAction;
class QCheckBox;
class QFileDialog;
class QFrame;
class QLabel;
class QListWidget;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolButton;

namespace papyra::platform {
class DropFileTarget;
class EventMonitor;
class SingleInstance;
class Task;
class TaskbarProgress;
} // namespace papyra::platform

namespace papyra::converter {

// The converter's main window: drop zone, options, log, convert button,
// progress bar, status bar with the website link, and the update check.
class TMainFm : public QMainWindow {
    Q_OBJECT
public:
    // The single-instance name; the window "class" of the converter.
    static const QString kWindowClassName;
    static const QString kWebsiteHost;
    static const QUrl kWebsiteUrl;
    static const QString kStoreKey;
    static const QString kStoreValueName;
    static constexpr qint32 NewsBuildThreshold = 5700;

    // The system commands the window manager's minimise and restore map to.
    static constexpr quint32 SC_MINIMIZE = 0xF020;
    static constexpr quint32 SC_RESTORE = 0xF120;
    enum class SysCommandTarget { ApplicationMinimize, ApplicationRestore, Inherited };
    // Only the exact values count: one with any low bit set is another command.
    static SysCommandTarget sysCommandTarget(quint32 command);

    // Hands a web address to the desktop; replaceable so tests see the call.
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit TMainFm(QWidget* parent = nullptr);
    // news: where the update check asks and whom it trusts besides the
    // system; tests point it at a local server.
    explicit TMainFm(const NewsCheck::Settings& news, QWidget* parent = nullptr);
    ~TMainFm() override;

    void setUrlOpener(UrlOpener opener);

    // True when closing could not stop the conversion: a library call has
    // not returned, and the process must end without waiting for it.
    bool conversionAbandoned() const { return m_conversionAbandoned; }

    void AddLogLine(const QString& text);

    // The form's components.
    QPushButton* GoButton = nullptr;
    papyra::platform::TaskbarProgress* dxTaskbarProgress = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QObject* ActionList = nullptr;
    QAction* ConvertPDF = nullptr;
    QFrame* Panel1 = nullptr;
    QFileDialog* OpenDialog = nullptr;
    QStatusBar* dxStatusBar = nullptr;
    papyra::platform::DropFileTarget* DropFileTarget = nullptr;
    QFrame* Panel2 = nullptr;
    QListWidget* cxListBox = nullptr;
    papyra::platform::EventMonitor* OmniEventMonitor = nullptr;
    QList<QIcon> cxImageList1;
    struct PropertiesStore {
        QString StorageName;
        QString ValueName;
    } cxPropertiesStore1;
    QCheckBox* FileNameCheckBox = nullptr;
    NewsCheck* ipwHTTP = nullptr;
    QAction* acCheckUpdate = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QAction* AufUpdateprfen1 = nullptr;
    QTimer* Timer1 = nullptr;
    QCheckBox* BlankPageCheckBox = nullptr;
    QFrame* PanelLeft = nullptr;
    // Menu-bar command that drops the files still waiting; enabled while some wait.
    QAction* m_clearQueueAction = nullptr;

    // The two status-bar panels.
    QLabel* m_versionPanel = nullptr;
    QLabel* m_linkPanel = nullptr;

public slots:
    void ConvertPDFExecute();
    void dxStatusBarPanels1Click();
    void DropFileTargetDrop(QObject* Sender, Qt::KeyboardModifiers ShiftState, const QPoint& APoint, Qt::DropAction& Effect);
    void OmniEventMonitorTaskMessage(const papyra::platform::TaskControlPtr& task, const papyra::platform::OmniMessage& msg);
    void OmniEventMonitorTaskTerminated(const papyra::platform::TaskControlPtr& task);
    void FormShow();
    void FormCreate();
    void FormDestroy();
    void acCheckUpdateExecute();
    void Timer1Timer();
    void acClearQueueExecute();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetWindowClassName();
    bool HandleSysCommand(quint32 command);
    void CheckNews();
    void stayOnTop();
    void StartConversion(const QString& fileName);
    void SetBusy(bool busy);
    // Runs on the task's thread and touches nothing of the form, which may be
    // gone before the task ends: hands the parameters to a ConversionTask.
    static void PDF2TiffTask(papyra::platform::Task& task);
    void StopConversion();
    void StartWorker(const QString& arguments);

    void createComponents(const NewsCheck::Settings& news);
    void createMenu();
    QToolButton* menuBarEntry(QAction* action, QWidget* parent);
    void createPanels();
    void createBottomPanel();
    void createDropZone();
    void createStatusBar();
    void setDesignSize();
    void setTabOrder();
    void convertFiles(const QStringList& files);
    void createOpenDialog();
    void enqueue(const QStringList& files);
    void dropQueue();
    void updateClearQueue();
    void restoreProperties();
    void storeProperties();

    std::unique_ptr<ConversionQueue> FilesBuffer;
    papyra::platform::TaskControlPtr FScanTask;
    bool Abbrechen = false;
    bool m_busy = false;
    // The TIFF and metadata file of the running conversion until the worker takes them.
    QStringList m_conversionFiles;
    bool m_conversionAbandoned = false;
    // Set once the window is closing: no conversion starts after that.
    bool m_closing = false;

    papyra::platform::SingleInstance* m_instance = nullptr;
    QLabel* m_dropZoneCaption = nullptr;
    UrlOpener m_openUrl;
    // Where the open dialog starts: the folder of the last file chosen or dropped.
    QString m_lastFolder;
};

} // namespace papyra::converter
