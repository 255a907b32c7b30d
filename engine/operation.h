#pragma once
// Operation: one long job of the engine (a save, a wipe, a report, a search, a whole-disk tool, a
// clean-up) as an object with its own state, made with everything it needs and run once by a worker.
// OperationContext: what the operation asks of whoever runs it while it runs: progress (and the answer
// cancel), texts, messages for the window, and the counters the window shows.
//
// Ownership: the operation belongs to its worker (or to the caller that runs it on its own thread); the
// context to the one who runs it, alive for the whole run. A context made on its own asks no one: every
// progress answer is "go on", texts are their keys and messages go nowhere, so a test can run an
// operation over a test disk without an engine.
//
// Threads: run() runs on one thread; the counters are atomic, read by the window meanwhile.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/base_object.h"

namespace salvor {

class TVolumeItem;

// The counts of the running or last operation: items and bytes handled, the totals of its selection
// (0 when not summed), and whether the last progress answer was cancel.
struct OperationCounters {
    std::atomic<int64_t> itemsDone{0};
    std::atomic<int64_t> bytesDone{0};
    std::atomic<int64_t> itemsTotal{0};
    std::atomic<int64_t> bytesTotal{0};
    std::atomic<bool> cancelled{false};

    void reset() {
        itemsDone = 0;
        bytesDone = 0;
        itemsTotal = 0;
        bytesTotal = 0;
    }
};

class OperationContext {
public:
    OperationContext() = default;
    virtual ~OperationContext() = default;
    OperationContext(const OperationContext&) = delete;
    OperationContext& operator=(const OperationContext&) = delete;

    // False = cancel. Unforced calls may be thinned out by the one who runs the operation; percent is -1
    // when no share is known.
    virtual bool progress(bool force, double percent) {
        (void)force;
        (void)percent;
        return true;
    }
    // The operation went through all its work: its last figure is 100 %, shown whatever the thinning (a
    // short operation would otherwise end on its first figure, a long one on the last that passed). What
    // it stopped short of (a cancel, an error) never says so. The answer is not asked: nothing is left.
    void progressDone() { progress(true, 100); }
    // The user's text for a key.
    virtual std::string translate(const std::string& key) { return key; }
    // A status line of a run of many short items; newer lines may replace older ones not yet shown.
    virtual void postStatus(const std::string& text) { (void)text; }
    virtual void infoMsg(const std::string& text, int32_t value) {
        (void)text;
        (void)value;
    }
    // The folder holds new results to show.
    virtual void itemsFound(TVolumeItem* folder) { (void)folder; }
    // An exception ended the operation (or a part of it).
    virtual void countFatalError() {}

    OperationCounters& counters() { return fCounters; }
    const OperationCounters& counters() const { return fCounters; }

private:
    OperationCounters fCounters;
};

class Operation : public TBaseObject {
public:
    SALVOR_CLASS_NAME(Operation)
    Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Once; true when everything was done, false when it failed or was cancelled.
    virtual bool run(OperationContext& context) = 0;
};

}  // namespace salvor
