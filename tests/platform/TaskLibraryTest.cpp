/*
 * Exercises the task library end to end. createTask wraps a function that runs on its own thread.
 * Its comm().send calls reach the GUI thread as EventMonitor::taskMessage signals, and
 * taskTerminated marks the end. Delivery happens only while the event loop runs, so pumpUntil
 * drives it and Recorder logs payloads and any message that comes after the end. The tests cover
 * message order, named parameters, terminate with and without a time limit, terminate racing the
 * end, a nested loop inside a handler, and the id table of handleTaskMessage.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/EventMonitor.h"
#include "platform/Task.h"
#include "platform/TaskControl.h"
#include "platform/TaskMessages.h"

using namespace papyra::platform;

namespace {

// Creates one QCoreApplication for the whole binary on the first call. argc and argv are static
// because QCoreApplication requires them to stay valid for its whole lifetime.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "task_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Records what the monitor delivers on the GUI thread.
struct Recorder {
    std::vector<int> values;
    int endsSeen = 0;
    // Counts messages handled after the first taskTerminated. Every test expects zero, so the end
    // must always arrive last.
    int messagesAfterEnd = 0;

    void connect(EventMonitor& monitor)
    {
        QObject::connect(&monitor, &EventMonitor::taskMessage, [this](const TaskControlPtr&, const OmniMessage& m) {
            if (endsSeen)
                ++messagesAfterEnd;
            values.push_back(m.MsgData.toInt());
        });
        QObject::connect(&monitor, &EventMonitor::taskTerminated, [this](const TaskControlPtr&) { ++endsSeen; });
    }
};

// Processes events in slices of at most 10 ms until done() holds or the timeout passes (10000 ms
// by default). It then checks done() once more, so a condition met during the last slice still
// counts.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

TEST(TaskLibrary, DeliversThousandsOfMessagesInOrderThenTheEnd)
{
    app();
    EventMonitor monitor;
    Recorder rec;
    rec.connect(monitor);
    auto task = createTask([](Task& t) {
        // Sends 20000 messages with id 3 and payloads 0 to 19999; the checks below compare each
        // index to detect reordering.
        for (int i = 0; i < 20000; ++i)
            t.comm().send(3, i);
    }, "Sender");
    task->monitorWith(monitor).run();
    ASSERT_TRUE(pumpUntil([&] { return rec.endsSeen == 1; }));
    ASSERT_EQ(rec.values.size(), 20000u);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(rec.values[i], i);
    EXPECT_EQ(rec.messagesAfterEnd, 0);
}

TEST(TaskLibrary, ParametersReachTheTaskByName)
{
    app();
    EventMonitor monitor;
    QString seenSource;
    bool seenFlag = false;
    // Starts as a valid 1, so the final check proves that param for an unknown name really
    // returned an invalid QVariant.
    QVariant missing = 1;
    auto task = createTask([&](Task& t) {
        seenSource = t.param("Source").toString();
        seenFlag = t.param("RemoveBlankPage").toBool();
        missing = t.param("NoSuchName");
    }, "PDF2Tiff");
    // The setup calls chain, and run comes last so the task starts with its monitor and both
    // parameters already set.
    task->monitorWith(monitor).setParameter("Source", "/tmp/a b.pdf").setParameter("RemoveBlankPage", true).run();
    ASSERT_TRUE(task->waitFor(5000));
    EXPECT_EQ(seenSource, "/tmp/a b.pdf");
    EXPECT_TRUE(seenFlag);
    EXPECT_FALSE(missing.isValid());
    EXPECT_EQ(task->name(), "PDF2Tiff");
}

TEST(TaskLibrary, EndingWhileMessagesAreQueuedDeliversThemAllFirst)
{
    app();
    EventMonitor monitor;
    Recorder rec;
    rec.connect(monitor);
    auto task = createTask([](Task& t) {
        for (int i = 0; i < 500; ++i)
            t.comm().send(1, i);
    }, "Quick");
    task->monitorWith(monitor).run();
    // The thread has ended, but no events have been processed yet. Nothing can be delivered until
    // the GUI loop runs.
    ASSERT_TRUE(task->waitFor(5000)); // ended; nothing delivered yet
    EXPECT_TRUE(rec.values.empty());
    ASSERT_TRUE(pumpUntil([&] { return rec.endsSeen == 1; }));
    EXPECT_EQ(rec.values.size(), 500u);
    EXPECT_EQ(rec.messagesAfterEnd, 0);
}

TEST(TaskLibrary, TerminateStopsTheTaskAndDropsUndeliveredMessagesButReportsTheEnd)
{
    app();
    EventMonitor monitor;
    Recorder rec;
    rec.connect(monitor);
    std::atomic<bool> sawTerminated = false;
    auto task = createTask([&](Task& t) {
        // Loops until terminate sets the flag. The send after the loop must never reach the
        // recorder.
        for (int i = 0; !t.terminated(); ++i) {
            t.comm().send(2, i);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        sawTerminated = true;
        t.comm().send(1, -1); // the "Anwender Abbruch" report a stop must swallow
    }, "Loop");
    task->monitorWith(monitor).run();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Without a limit, terminate returns only after the task function has returned, as
    // sawTerminated and isFinished confirm right after. The messages still queued are dropped.
    task->terminate();
    EXPECT_TRUE(sawTerminated);
    EXPECT_TRUE(task->isFinished());
    ASSERT_TRUE(pumpUntil([&] { return rec.endsSeen == 1; }));
    EXPECT_TRUE(rec.values.empty());
    EXPECT_TRUE(task->waitFor(60000));
}

TEST(TaskLibrary, TerminateAfterTheEndDropsNothing)
{
    app();
    EventMonitor monitor;
    Recorder rec;
    rec.connect(monitor);
    auto task = createTask([](Task& t) { t.comm().send(0, 7); }, "Done");
    task->monitorWith(monitor).run();
    ASSERT_TRUE(task->waitFor(5000));
    // Once the thread has ended, terminate drops nothing: the queued 7 is still delivered.
    task->terminate();
    ASSERT_TRUE(pumpUntil([&] { return rec.endsSeen == 1; }));
    EXPECT_EQ(rec.values, std::vector<int>{7});
}

TEST(TaskLibrary, TerminateRacingTheEndNeverLosesTheEndNorReordersMessages)
{
    app();
    // Each round sends round % 7 messages, and odd rounds wait round * 3 microseconds before
    // terminating. For example, round 101 sends 3 messages and waits 303 µs. This lands terminate
    // before, during or after the end.
    for (int round = 0; round < 200; ++round) {
        EventMonitor monitor;
        Recorder rec;
        rec.connect(monitor);
        auto task = createTask([round](Task& t) {
            for (int i = 0; i < round % 7; ++i)
                t.comm().send(3, i);
        }, "Race");
        task->monitorWith(monitor).run();
        if (round % 2)
            std::this_thread::sleep_for(std::chrono::microseconds(round * 3));
        task->terminate();
        ASSERT_TRUE(pumpUntil([&] { return rec.endsSeen == 1; })) << "round " << round;
        // Fewer messages than were sent may arrive, but those that do must run 0, 1, 2, … with no
        // gap or swap.
        for (size_t i = 0; i < rec.values.size(); ++i)
            ASSERT_EQ(rec.values[i], int(i));
        EXPECT_EQ(rec.messagesAfterEnd, 0);
    }
}

TEST(TaskLibrary, TerminateWithALimitReturnsFalseForABusyTaskAndDropsItsMessages)
{
    app();
    EventMonitor monitor;
    Recorder rec;
    rec.connect(monitor);
    std::atomic<bool> release = false;
    auto task = createTask([&](Task& t) {
        t.comm().send(1, 1);
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        t.comm().send(1, 2);
    }, "Busy");
    task->monitorWith(monitor).run();
    // With a 50 ms limit, terminate gives up on the task stuck in its wait and returns false. The
    // 1 sent before and the 2 sent after release are both dropped.
    EXPECT_FALSE(task->terminate(50));
    release = true;
    ASSERT_TRUE(task->waitFor(5000));
    ASSERT_TRUE(pumpUntil([&] { return rec.endsSeen == 1; }));
    EXPECT_TRUE(rec.values.empty());
}

TEST(TaskLibrary, NestedEventLoopInAHandlerStillDeliversInOrder)
{
    app();
    EventMonitor monitor;
    std::vector<int> order;
    int ends = 0;
    QObject::connect(&monitor, &EventMonitor::taskMessage, [&](const TaskControlPtr&, const OmniMessage& m) {
        order.push_back(m.MsgData.toInt());
        // The first message spins a nested loop for 200 ms. Messages 1 and 2 and the end are
        // delivered inside it, so -100 comes last: 0, 1, 2, -1, -100.
        if (m.MsgData.toInt() == 0) {
            // A modal box runs a nested loop: later messages and the end arrive inside it.
            QEventLoop loop;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
            order.push_back(-100);
        }
    });
    QObject::connect(&monitor, &EventMonitor::taskTerminated, [&](const TaskControlPtr&) { ++ends; order.push_back(-1); });
    auto task = createTask([](Task& t) {
        for (int i = 0; i < 3; ++i)
            t.comm().send(1, i);
    }, "Nested");
    task->monitorWith(monitor).run();
    // Everything is queued before the first handler runs, as when a task
    // reports a failure and ends while the form is still busy.
    ASSERT_TRUE(task->waitFor(5000));
    // Waits for both the end and all five entries, since -100 is appended only after the nested
    // loop quits.
    ASSERT_TRUE(pumpUntil([&] { return ends == 1 && order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, -1, -100}));
}

TEST(TaskLibrary, ReleasedControlStillReportsTheEnd)
{
    app();
    EventMonitor monitor;
    Recorder rec;
    rec.connect(monitor);
    {
        // The control returned by createTask goes out of scope right after run, yet the monitor
        // must still deliver the message and the end.
        auto task = createTask([](Task& t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            t.comm().send(4, 1);
        }, "Released");
        task->monitorWith(monitor).run();
    }
    ASSERT_TRUE(pumpUntil([&] { return rec.endsSeen == 1; }));
    EXPECT_EQ(rec.values, std::vector<int>{1});
}

TEST(TaskLibrary, AWindowActsOnlyOnTheMessageIdsItListsAndThenRepaints)
{
    app();
    struct Case {
        quint16 id;
        QString handled; // what the handlers saw, "" for none
    };
    for (const Case& c : {Case{2, QStringLiteral("second:payload")}, Case{9, QString()}}) {
        QString handled;
        bool pendingEventRan = false;
        // Posted before dispatch. It must have run when handleTaskMessage returns, so the function
        // processes pending events whether or not an id matched.
        QMetaObject::invokeMethod(qApp, [&] { pendingEventRan = true; }, Qt::QueuedConnection);
        const auto record = [&handled](const char* which) {
            return [&handled, which](const QVariant& data) { handled += QString::fromLatin1(which) + ":" + data.toString(); };
        };
        // Handlers are keyed by message id. Id 2 runs only "second", and id 9, absent from the
        // table, runs none.
        handleTaskMessage(OmniMessage{c.id, QStringLiteral("payload")},
                          {{1, record("first")}, {2, record("second")}, {3, record("third")}});
        EXPECT_EQ(handled, c.handled) << "id " << c.id;
        EXPECT_TRUE(pendingEventRan) << "id " << c.id;
    }
}
