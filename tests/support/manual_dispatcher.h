#pragma once
// Headless event delivery for engine tests. The test's own thread is the engine's GUI thread:
// ManualDispatcher runs the engine's queued events there, and ScriptedObserver answers them from
// scripts and records them, noting any call that reached it on another thread.

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/recovery_statistic.h"
#include "engine/recovery.h"
#include "engine/recovery_observer.h"
#include "engine/recovery_thread.h"

namespace salvor::test {

class ManualDispatcher {
public:
    explicit ManualDispatcher(TRecovery& engine) : fEngine(engine) {}
    // Runs what is queued now.
    size_t runPending() { return fEngine.events().drain(); }
    // Serves the queue until done() holds.
    void runUntil(const std::function<bool()>& done) { fEngine.events().waitUntil(done); }
    // Serves the queue until the worker has finished (without asking it to stop).
    void runUntilFinished(const std::shared_ptr<TRecoveryThread>& worker) {
        runUntil([&] { return worker->isFinished(); });
    }

private:
    TRecovery& fEngine;
};

class ScriptedObserver : public IRecoveryObserver {
public:
    ScriptedObserver() : fThread(std::this_thread::get_id()) {}

    // --- scripts ---
    std::function<bool(double percent)> onProgress;
    std::deque<TConfirmAnswer> overwriteAnswers;  // then defaultOverwrite
    TConfirmAnswer defaultOverwrite = kConfirmYes;
    std::function<int32_t(const std::string& path, int64_t bytes)> onDiskFull;
    std::function<void(TRecoveryThread*)> onFinished;

    // --- records ---
    std::vector<double> progress;
    std::vector<std::string> statuses;
    std::vector<std::pair<TLogLevel, std::string>> logs;
    std::vector<std::pair<std::string, int32_t>> infos;
    std::vector<std::string> overwriteQuestions;
    std::vector<std::pair<std::string, int64_t>> diskFullQuestions;
    std::vector<TRecoveryThread*> finished;
    int counters = 0;
    int diskListChanges = 0;
    std::vector<TVolumeItem*> itemsFound;
    // Calls that arrived on a thread other than the test's (translate excepted).
    std::atomic<int> offThreadCalls{0};

    bool RecoveryProgress(double percent) override {
        check();
        progress.push_back(percent);
        return onProgress ? onProgress(percent) : true;
    }
    void RecoveryLogMsg(TLogLevel level, const std::string& text) override {
        check();
        logs.emplace_back(level, text);
    }
    void RecoveryThreadFinished(TRecoveryThread* thread) override {
        check();
        finished.push_back(thread);
        if (onFinished) onFinished(thread);
    }
    void RecoveryStatusMsg(const std::string& text) override {
        check();
        statuses.push_back(text);
    }
    TConfirmAnswer RecoveryConfirmOverwrite(const std::string& fileName) override {
        check();
        overwriteQuestions.push_back(fileName);
        if (overwriteAnswers.empty()) return defaultOverwrite;
        const TConfirmAnswer answer = overwriteAnswers.front();
        overwriteAnswers.pop_front();
        return answer;
    }
    void diskListChanged() override {
        check();
        ++diskListChanges;
    }
    void RecoverySearchItemsFound(TVolumeItem* folder) override {
        check();
        itemsFound.push_back(folder);
    }
    void RecoveryTranslate(const std::string& key, std::string& text) override { text = "core_" + key; }
    void RecoveryInfoMsg(const std::string& text, int32_t value) override {
        check();
        infos.emplace_back(text, value);
    }
    int32_t RecoveryDiskFull(const std::string& path, int64_t requiredBytes) override {
        check();
        diskFullQuestions.emplace_back(path, requiredBytes);
        return onDiskFull ? onDiskFull(path, requiredBytes) : kDiskFullCancel;
    }
    void RecoveryCounters(const TRecoveryStatistic&) override {
        check();
        ++counters;
    }

private:
    void check() {
        if (std::this_thread::get_id() != fThread) ++offThreadCalls;
    }
    std::thread::id fThread;
};

}  // namespace salvor::test
