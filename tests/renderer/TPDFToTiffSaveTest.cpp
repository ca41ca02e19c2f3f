/*
 * Runs TPDFToTiff's blank-page removal and SaveTiff inside a real task and checks what a listening
 * form would get. runInTask creates the task, watches it through an EventMonitor and pumps the Qt
 * event loop until the task ends, recording every message in arrival order. The three tests cover
 * a normal save with progress, a target folder that does not exist, and a document that blank-page
 * removal empties.
 */
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestPages.h"
#include "platform/EventMonitor.h"
#include "platform/Task.h"
#include "platform/TaskControl.h"
#include "renderer/ConverterTaskMsg.h"
#include "renderer/TPDFToTiff.h"

using namespace papyra::platform;
using namespace papyra::renderer;
using namespace papyra::testing;

namespace {

// Creates one QCoreApplication on first call and reuses it. argc and argv are static because
// QCoreApplication keeps referring to them for its whole life.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "blankpages_tiff_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// What the task sent, in order as (message id, data) pairs, and whether SaveTiff came back
// normally instead of throwing.
struct Delivered {
    std::vector<std::pair<int, QVariant>> messages;
    bool returned = false;
};

// Runs the blank-page removal (unless tolerance is 0) and SaveTiff on a
// renderer inside a task, as the conversion task does, and collects what the
// form would receive.
Delivered runInTask(PageList pages, double tolerance, const QString& fileName)
{
    // The application object must exist before the monitor's queued signals can be delivered by
    // processEvents below.
    app();
    EventMonitor monitor;
    Delivered delivered;
    bool ended = false;
    QObject::connect(&monitor, &EventMonitor::taskMessage, [&](const TaskControlPtr&, const OmniMessage& m) {
        delivered.messages.emplace_back(m.MsgID, m.MsgData);
    });
    QObject::connect(&monitor, &EventMonitor::taskTerminated, [&](const TaskControlPtr&) { ended = true; });
    // The task body captures the locals by reference, so the loop below has to keep them alive
    // until the task reports termination.
    auto control = createTask([&](Task& task) {
        TPDFToTiff renderer;
        renderer.task = &task;
        renderer.setPagesForTest(std::move(pages));
        // A tolerance of 0 skips blank-page removal, so every given page reaches SaveTiff.
        if (tolerance != 0.0)
            renderer.RemoveBlankPages(tolerance);
        renderer.SaveTiff(fileName, task);
        delivered.returned = true;
    }, "PDF2Tiff");
    control->monitorWith(monitor).run();
    QElapsedTimer timer;
    timer.start();
    // Pumps events in 10 ms slices for at most 30 seconds; the monitor's signals arrive only while
    // events are processed here.
    while (!ended && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(ended);
    return delivered;
}

PageImage textPage()
{
    PageImage page = greyPage(60, 40);
    blacken(page, 400);
    return page;
}

} // namespace

// Three pages of different kinds are expected to give progress 0, 33 and 66 (0/3, 1/3 and 2/3 of
// 100, truncated), with no 100, and no log line.
TEST(TPDFToTiffSaveTiff, ReportsProgressThenLeavesTheFile)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("doc.tif");
    PageImage bilevel = bilevelPage(100, 100);
    blacken(bilevel, 500);
    PageImage colour = rgbPage(20, 20);
    blacken(colour, 100);

    const Delivered delivered = runInTask({bilevel, textPage(), colour}, 0.0, fileName);

    EXPECT_TRUE(delivered.returned);
    const std::vector<std::pair<int, QVariant>> expected = {
        {MSG_PROGRESS, 0}, {MSG_PROGRESS, 33}, {MSG_PROGRESS, 66}};
    EXPECT_EQ(delivered.messages, expected);
    EXPECT_TRUE(QFileInfo(fileName).isFile());
}

// A file in a folder that does not exist must give exactly one log message carrying the system
// error text. SaveTiff must still return, and nothing may be left in the temporary folder.
TEST(TPDFToTiffSaveTiff, MissingFolderIsOneLogLineAndNoException)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("gone/doc.tif");

    const Delivered delivered = runInTask({textPage(), textPage()}, 0.0, fileName);

    EXPECT_TRUE(delivered.returned);
    ASSERT_EQ(delivered.messages.size(), 1u);
    EXPECT_EQ(delivered.messages[0].first, MSG_LOG);
    EXPECT_EQ(delivered.messages[0].second.toString(), "Cannot create file " + fileName + ": No such file or directory");
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// At tolerance 0.0024 both pages are expected to count as blank, so SaveTiff has nothing to write:
// no file and no message.
TEST(TPDFToTiffSaveTiff, NothingLeftAfterBlankPageRemovalMeansNoFileAndNoMessage)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("doc.tif");

    const Delivered delivered = runInTask({bilevelPage(100, 100), greyPage(30, 30, 0)}, 0.0024, fileName);

    EXPECT_TRUE(delivered.returned);
    EXPECT_TRUE(delivered.messages.empty());
    EXPECT_FALSE(QFileInfo::exists(fileName));
}
