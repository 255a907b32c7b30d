#pragma once
// TFolderLister: lists folders of the engine's item tree on a thread of its own, for the views, so that a
// view never waits for a disk (a folder of a failing disk can take minutes to read). Each folder listed
// is reported on the GUI thread through the engine's event queue.
//
// Owned by the engine (TRecovery), which forgets the queued folders before it frees a tree
// (forgetQueued) and then waits for the folder being listed: the lister holds the tree through the
// engine's root-use count while it reads. A report of a folder of a tree that went meanwhile is dropped
// on the GUI thread (the tree's generation differs).
//
// Threads: request and forgetQueued from any thread; the reports run on the GUI thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace salvor {

class EventQueue;
class TVolumeItem;

class TFolderLister {
public:
    using Listed = std::function<void(TVolumeItem* folder)>;
    // What the lister needs of the engine: hold the tree while a folder is read (true) and let it go
    // (false), and the generation of the current tree (it changes whenever the tree is replaced).
    struct Host {
        std::function<void(bool hold)> holdTree;
        std::function<uint64_t()> treeGeneration;
    };

    TFolderLister(EventQueue& events, Host host);
    // Forgets the queued folders and ends the thread once the folder being read is done.
    ~TFolderLister();
    TFolderLister(const TFolderLister&) = delete;
    TFolderLister& operator=(const TFolderLister&) = delete;

    // Queues the folder of the current tree: it is listed (the reader's children, sorted) and listed
    // is called with it on the GUI thread, unless the tree went first.
    void request(TVolumeItem* folder, Listed listed);
    // Forgets every queued folder; the one being read is finished (the engine waits for it through the
    // root-use count before it frees the tree).
    void forgetQueued();
    size_t queuedCount() const;

private:
    struct Job {
        TVolumeItem* folder;
        uint64_t generation;
        Listed listed;
    };

    void run(std::stop_token stop);

    EventQueue& fEvents;
    Host fHost;
    mutable std::mutex fLock;
    std::condition_variable_any fChanged;
    std::deque<Job> fJobs;
    std::jthread fThread;
};

}  // namespace salvor
