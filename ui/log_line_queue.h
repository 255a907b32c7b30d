#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class QObject;

namespace salvor {

// Log lines written on any thread, handed in batches to the thread of the widget that shows them. A
// flood while that thread is busy keeps only the newest lines and counts those it left out.
class LogLineQueue {
public:
    // Called on owner's thread with the lines in the order they came and how many were left out.
    using Take = std::function<void(std::deque<std::string>& lines, size_t leftOut)>;

    // owner outlives the queue (the queue is one of its members): what is posted to it is dropped with it.
    LogLineQueue(QObject* owner, size_t maxWaiting, Take take);
    LogLineQueue(const LogLineQueue&) = delete;
    LogLineQueue& operator=(const LogLineQueue&) = delete;

    // Any thread.
    void push(std::string line);

private:
    void takeWaiting();

    QObject* const fOwner;
    const size_t fMaxWaiting;
    const Take fTake;
    std::mutex fLock;
    std::deque<std::string> fWaiting;  // under fLock
    size_t fLeftOut = 0;               // under fLock
    bool fTakePosted = false;          // under fLock
};

}  // namespace salvor
