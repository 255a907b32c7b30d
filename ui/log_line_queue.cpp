/*
 * Collects lines under a lock and posts one call to the owner's thread per batch; that call takes
 * the whole deque at once.
 */
#include "ui/log_line_queue.h"

#include <QMetaObject>
#include <QObject>

namespace salvor {

LogLineQueue::LogLineQueue(QObject* owner, size_t maxWaiting, Take take)
    : fOwner(owner), fMaxWaiting(maxWaiting), fTake(std::move(take)) {}

void LogLineQueue::push(std::string line) {
    {
        std::scoped_lock lock(fLock);
        if (fWaiting.size() >= fMaxWaiting) {
            fWaiting.pop_front();
            ++fLeftOut;
        }
        fWaiting.push_back(std::move(line));
        // The call already posted has not swapped the deque yet, so it will take this line too.
        if (fTakePosted) return;
        fTakePosted = true;
    }
    // Posted outside the lock: whatever the posting logs comes back here.
    QMetaObject::invokeMethod(
        fOwner, [this] { takeWaiting(); }, Qt::QueuedConnection);
}

void LogLineQueue::takeWaiting() {
    std::deque<std::string> lines;
    size_t leftOut = 0;
    {
        std::scoped_lock lock(fLock);
        lines.swap(fWaiting);
        std::swap(leftOut, fLeftOut);
        fTakePosted = false;
    }
    // Runs outside the lock, so a line logged by fTake can be pushed without a deadlock.
    fTake(lines, leftOut);
}

}  // namespace salvor
