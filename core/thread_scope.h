#pragma once

#include <utility>

namespace salvor {

// Marks the thread it lives on for as long as it lives, so that code far below (a disk's read) can ask
// active() instead of being handed a flag through every call. Tag tells the kinds apart (a class derives
// from ThreadScope<itself>); scopes of one kind nest.
template <class Tag> class ThreadScope {
public:
    ThreadScope() { ++tDepth; }
    ~ThreadScope() { --tDepth; }
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

    // Whether a scope of this kind lives on the calling thread.
    static bool active() { return tDepth > 0; }

    // While one lives, the scopes of this kind that live on the thread do not count.
    class Pause {
    public:
        Pause() : fSaved(std::exchange(tDepth, 0)) {}
        ~Pause() { tDepth = fSaved; }
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        int fSaved;
    };

private:
    static inline thread_local int tDepth = 0;
};

}  // namespace salvor
