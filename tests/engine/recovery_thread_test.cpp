#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/format.h"
#include "engine/recovery_test_fixture.h"
#include "engine/recovery_thread.h"

namespace salvor::test {
namespace {

using RecoveryEvents = EngineFixture;

TEST_F(RecoveryEvents, UnforcedProgressIsThrottledToTwoSeconds) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    e.setObserver(&observer);
    EXPECT_TRUE(e.fireProgressEvent(false, 1));  // the first always passes
    clock.advanceMilliseconds(1500);
    EXPECT_TRUE(e.fireProgressEvent(false, 2));  // dropped, answers go on
    observer.onProgress = [](double) { return false; };
    EXPECT_FALSE(e.fireProgressEvent(true, 3));  // forced: always passed on
    clock.advanceMilliseconds(1999);
    EXPECT_TRUE(e.fireProgressEvent(false, 4));  // 1.999 s after the last one passed on
    clock.advanceMilliseconds(1);
    EXPECT_FALSE(e.fireProgressEvent(false, 5));
    EXPECT_EQ(observer.progress, (std::vector<double>{1, 3, 5}));
}

TEST_F(RecoveryEvents, PauseBlocksTheWorkerAtItsNextProgressUntilResume) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    e.setObserver(&observer);
    ManualDispatcher dispatcher(e);
    std::atomic<int> raised{0};
    std::atomic<bool> go{false};
    auto worker = e.startOperationThread([&] {
        for (int i = 0; i < 6; ++i) {
            if (i == 3) e.events().waitUntil([&] { return go.load(); });  // the test pauses here
            ++raised;
            if (!e.fireProgressEvent(true, i)) return false;
        }
        return true;
    });
    dispatcher.runUntil([&] { return raised == 3; });
    worker->pause();
    go = true;
    e.events().notify();
    dispatcher.runUntil([&] { return worker->isWaitingInPause(); });
    // Blocked before its fourth event reached the window.
    dispatcher.runPending();
    EXPECT_EQ(observer.progress.size(), 3u);
    EXPECT_EQ(raised, 4);
    worker->resume();
    dispatcher.runUntilFinished(worker);
    EXPECT_TRUE(worker->getSuccess());
    EXPECT_EQ(observer.progress, (std::vector<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(worker->isPaused());
    EXPECT_EQ(observer.offThreadCalls, 0);

    // Waiting for a paused worker lets it go and stops it.
    std::atomic<bool> paused{false};
    worker = e.startOperationThread([&] {
        for (;;) {
            if (!e.fireProgressEvent(true, 0)) return false;
            paused = true;
        }
    });
    dispatcher.runUntil([&] { return paused.load(); });
    worker->pause();
    dispatcher.runUntil([&] { return worker->isWaitingInPause(); });
    e.waitForActiveRecoveryThread();
    EXPECT_TRUE(worker->isFinished());
    EXPECT_FALSE(worker->getSuccess());
    EXPECT_EQ(e.getActiveRecoveryThread(), nullptr);
}

TEST_F(RecoveryEvents, AnOperationThatRaisesStillFinishes) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    e.setObserver(&observer);
    ManualDispatcher dispatcher(e);
    CapturedLog log;
    auto worker = e.startOperationThread([]() -> bool { throw std::runtime_error("broken reader"); });
    dispatcher.runUntilFinished(worker);
    EXPECT_FALSE(worker->getSuccess());
    EXPECT_EQ(observer.finished, std::vector<TRecoveryThread*>{worker.get()});
    EXPECT_EQ(e.getFatalErrorCounter(), 1);
    EXPECT_EQ(log.count("ERROR: OperationThread > broken reader"), 1);
    EXPECT_EQ(log.count("TRecoveryThread.RecoveryThreadFinished: powerManagement.StopActivity..."), 1);
    // The system may sleep again (or nothing was held where there is no logind).
    EXPECT_EQ(log.count("sleep inhibitor held") - log.count("sleep inhibitor released"), 0);
}

// A worker and a third thread raise events at the same time: each call keeps its own arguments and
// gets its own answer, and every call reaches the observer on the GUI thread.
TEST_F(RecoveryEvents, TwoRaisingThreadsKeepTheirOwnArgumentsAndAnswers) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    observer.onDiskFull = [](const std::string& path, int64_t bytes) {
        return static_cast<int32_t>(std::stoll(path.substr(1)) * 3 == bytes ? 7 : -1);
    };
    e.setObserver(&observer);
    ManualDispatcher dispatcher(e);
    constexpr int kEach = 300;
    std::atomic<int> wrongAnswers{0};
    std::atomic<bool> thirdDone{false};
    std::atomic<bool> release{false};
    auto worker = e.startOperationThread([&] {
        for (int i = 0; i < kEach; ++i) {
            e.fireRecoveryStatusMsg(Format("w%d", i));
            if (e.fireRecoveryDiskFull(Format("w%d", i), i * 3) != 7) ++wrongAnswers;
        }
        // Stays active until the third thread is done, so that its events go through the queue too.
        e.events().waitUntil([&] { return release.load(); });
        return true;
    });
    std::thread third([&] {
        for (int i = 0; i < kEach; ++i) {
            e.fireRecoveryStatusMsg(Format("t%d", i));
            if (e.fireRecoveryDiskFull(Format("t%d", i), i * 3) != 7) ++wrongAnswers;
            e.fireRecoveryLogMsg(TLogLevel::Info, Format("line %d", i));
        }
        thirdDone = true;
        e.events().notify();
    });
    dispatcher.runUntil([&] { return thirdDone.load(); });
    third.join();
    release = true;
    e.events().notify();
    dispatcher.runUntilFinished(worker);
    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(observer.offThreadCalls, 0);
    std::vector<std::string> fromWorker, fromThird;
    for (const std::string& s : observer.statuses) (s[0] == 'w' ? fromWorker : fromThird).push_back(s);
    ASSERT_EQ(fromWorker.size(), static_cast<size_t>(kEach));
    ASSERT_EQ(fromThird.size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(fromWorker[i], Format("w%d", i));
        EXPECT_EQ(fromThird[i], Format("t%d", i));
    }
    EXPECT_EQ(observer.diskFullQuestions.size(), 2u * kEach);
    EXPECT_EQ(observer.logs.size(), static_cast<size_t>(kEach));
}

TEST_F(RecoveryEvents, LogLinesArePostedWithoutWaiting) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    e.setObserver(&observer);
    ManualDispatcher dispatcher(e);
    std::atomic<bool> afterLog{false};
    std::atomic<bool> release{false};
    auto worker = e.startOperationThread([&] {
        e.fireRecoveryLogMsg(TLogLevel::Warning, "100% done");
        afterLog = true;  // nobody served the queue yet
        e.events().waitUntil([&] { return release.load(); });
        return true;
    });
    while (!afterLog) std::this_thread::yield();
    EXPECT_TRUE(observer.logs.empty());
    release = true;
    e.events().notify();
    dispatcher.runUntilFinished(worker);
    ASSERT_EQ(observer.logs.size(), 1u);
    EXPECT_EQ(observer.logs[0].second, "100% done");
}

// A save posts each file's name: the worker never waits for the window, and names the window had no time
// to show are replaced by the newest, one queued job at a time.
TEST_F(RecoveryEvents, PostedStatusLinesDoNotWaitAndTheNewestIsShown) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    e.setObserver(&observer);
    ManualDispatcher dispatcher(e);
    std::atomic<int> step{0};
    auto worker = e.startOperationThread([&] {
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) e.postRecoveryStatusMsg(name);
        step = 1;
        e.events().waitUntil([&] { return step.load() == 2; });
        e.postRecoveryStatusMsg("d.txt");
        return true;
    });
    while (step.load() != 1) std::this_thread::yield();
    EXPECT_TRUE(observer.statuses.empty());
    EXPECT_EQ(e.events().pendingCount(), 1u);
    dispatcher.runUntil([&] { return e.events().pendingCount() == 0; });
    EXPECT_EQ(observer.statuses, std::vector<std::string>{"c.txt"});
    step = 2;
    e.events().notify();
    dispatcher.runUntilFinished(worker);
    EXPECT_EQ(observer.statuses, (std::vector<std::string>{"c.txt", "d.txt"}));
    EXPECT_EQ(observer.offThreadCalls, 0);
}

// A save of many short files posts a name per file: the window, however quick to show each one, is woken
// for at most one a posting interval. The newest name held back is shown at the next name or progress
// point past the interval, and before the operation's end.
TEST_F(RecoveryEvents, PostedStatusLinesWakeTheWindowAtMostOncePerInterval) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    e.setObserver(&observer);
    ManualDispatcher dispatcher(e);
    std::atomic<int> step{0};
    auto worker = e.startOperationThread([&] {
        for (int i = 0; i < 100; ++i) {
            e.postRecoveryStatusMsg(Format("f%d.txt", i));
            // The window shows what was posted before the next name comes.
            while (e.events().pendingCount() != 0) std::this_thread::yield();
        }
        step = 1;
        e.events().notify();
        e.events().waitUntil([&] { return step.load() == 2; });
        e.fireProgressEvent(false, 50);
        while (e.events().pendingCount() != 0) std::this_thread::yield();
        e.postRecoveryStatusMsg("g.txt");
        return true;
    });
    dispatcher.runUntil([&] { return step.load() == 1; });
    EXPECT_EQ(observer.statuses, std::vector<std::string>{"f0.txt"});
    clock.advanceMicroseconds(TRecovery::kPostedStatusIntervalMicroseconds);
    step = 2;
    e.events().notify();
    dispatcher.runUntilFinished(worker);
    EXPECT_EQ(observer.statuses, (std::vector<std::string>{"f0.txt", "f99.txt", "g.txt"}));
    EXPECT_EQ(observer.offThreadCalls, 0);
}

TEST_F(RecoveryEvents, GuiThreadEventsDuringAWorkerRunAtOnce) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    e.setObserver(&observer);
    ManualDispatcher dispatcher(e);
    std::atomic<bool> release{false};
    auto worker = e.startOperationThread([&] {
        e.events().waitUntil([&] { return release.load(); });
        return true;
    });
    EXPECT_FALSE(worker->directCall());
    e.fireRecoveryStatusMsg("from the window");
    EXPECT_EQ(observer.statuses, std::vector<std::string>{"from the window"});
    EXPECT_TRUE(worker->directCall());
    release = true;
    e.events().notify();
    dispatcher.runUntilFinished(worker);
}

TEST_F(RecoveryEvents, OverwriteAnswersAreRememberedForAllAndAutoOverwriteNeverAsks) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    e.setObserver(&observer);
    struct Case {
        TConfirmAnswer first;
        TConfirmAnswer later;  // what later questions answer without asking
    };
    for (const Case c : {Case{kConfirmYesToAll, kConfirmYes}, Case{kConfirmNoToAll, kConfirmNo}}) {
        observer.overwriteQuestions.clear();
        e.resetOverwriteAnswer();
        observer.overwriteAnswers = {c.first};
        EXPECT_EQ(e.fireRecoveryConfirmOverwrite("a"), c.first);
        EXPECT_EQ(e.fireRecoveryConfirmOverwrite("b"), c.later);
        EXPECT_EQ(e.fireRecoveryConfirmOverwrite("c"), c.later);
        EXPECT_EQ(observer.overwriteQuestions, std::vector<std::string>{"a"});
    }
    e.resetOverwriteAnswer();
    observer.overwriteQuestions.clear();
    observer.defaultOverwrite = kConfirmNo;
    EXPECT_EQ(e.fireRecoveryConfirmOverwrite("d"), kConfirmNo);
    EXPECT_EQ(e.fireRecoveryConfirmOverwrite("e"), kConfirmNo);
    EXPECT_EQ(observer.overwriteQuestions.size(), 2u);
    e.setOption(true, roAutoOverwrite);
    EXPECT_EQ(e.fireRecoveryConfirmOverwrite("f"), kConfirmYes);
    EXPECT_EQ(observer.overwriteQuestions.size(), 2u);
}

// The window starts the next operation from the finished event of the last one (the worker waits for
// that call): neither waits for the other.
TEST_F(RecoveryEvents, TheNextOperationMayStartFromTheFinishedEvent) {
    TRecovery& e = makeEngine(0);
    ScriptedObserver observer;
    e.setObserver(&observer);
    ManualDispatcher dispatcher(e);
    std::shared_ptr<TRecoveryThread> second;
    observer.onFinished = [&](TRecoveryThread*) {
        if (!second) second = e.startOperationThread([] { return true; });
    };
    auto first = e.startOperationThread([] { return true; });
    first.reset();  // the window keeps no reference of its own
    dispatcher.runUntil([&] { return second && second->isFinished(); });
    EXPECT_TRUE(second->getSuccess());
    EXPECT_EQ(observer.finished.size(), 2u);
    e.waitForActiveRecoveryThread();
    EXPECT_EQ(e.getActiveRecoveryThread(), nullptr);
}

TEST_F(RecoveryEvents, WithoutObserverNothingIsAsked) {
    TRecovery& e = makeEngine(0);
    EXPECT_TRUE(e.fireProgressEvent(true, 50));
    EXPECT_EQ(e.fireRecoveryConfirmOverwrite("x"), kConfirmYes);
    EXPECT_EQ(e.fireRecoveryDiskFull("x", 10), kDiskFullCancel);
    EXPECT_EQ(e.translate("Deleted"), "Deleted");
    // The worker still ends, and its success flag still tells.
    ManualDispatcher dispatcher(e);
    auto worker = e.startOperationThread([] { return true; });
    dispatcher.runUntilFinished(worker);
    EXPECT_TRUE(worker->getSuccess());
}

TEST_F(RecoveryEvents, TheUpdateServiceIsOnlyReported) {
    TRecovery& e = makeEngine(0);
    ManualDispatcher dispatcher(e);
    CapturedLog log;
    for (int i = 0; i < 2; ++i) dispatcher.runUntilFinished(e.startOperationThread([] { return true; }));
    EXPECT_LE(log.count("stopOSUpdater: the update service is not available on this platform"), 1);
    EXPECT_EQ(log.count("powerManagement.StartActivity / stopOSUpdater: done"), 2);
}

}  // namespace
}  // namespace salvor::test
