#include "engine/folder_lister.h"

#include <exception>

#include "core/event_queue.h"
#include "core/logger.h"
#include "engine/volume_item.h"

namespace salvor {

TFolderLister::TFolderLister(EventQueue& events, Host host) : fEvents(events), fHost(std::move(host)) {}

TFolderLister::~TFolderLister() {
    forgetQueued();
    if (fThread.joinable()) {
        fThread.request_stop();
        fThread.join();
    }
}

void TFolderLister::request(TVolumeItem* folder, Listed listed) {
    if (folder == nullptr) return;
    {
        std::scoped_lock lock(fLock);
        fJobs.push_back({folder, fHost.treeGeneration ? fHost.treeGeneration() : 0, std::move(listed)});
        // Started with the first folder: most runs never list anything on demand.
        if (!fThread.joinable()) fThread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    fChanged.notify_all();
}

void TFolderLister::forgetQueued() {
    std::scoped_lock lock(fLock);
    fJobs.clear();
}

size_t TFolderLister::queuedCount() const {
    std::scoped_lock lock(fLock);
    return fJobs.size();
}

void TFolderLister::run(std::stop_token stop) {
    for (;;) {
        // Every step is inside the try, taking the tree and posting the report included: an exception
        // there (memory) costs this folder's report, never the program, and the tree is let go.
        bool held = false;
        try {
            Job job;
            {
                std::unique_lock lock(fLock);
                if (!fChanged.wait(lock, stop, [this] { return !fJobs.empty(); })) return;
                job = std::move(fJobs.front());
                fJobs.pop_front();
                // The tree is held before the lock goes: a tree freed after forgetQueued is never read.
                if (fHost.holdTree) fHost.holdTree(true);
                held = true;
            }
            const bool current = !fHost.treeGeneration || fHost.treeGeneration() == job.generation;
            if (current) {
                try {
                    job.folder->loadChildren();
                    job.folder->sortChildren();
                } catch (const std::exception& e) {
                    job.folder->logCaught(e);
                } catch (...) {
                    Logger().Log(TLogLevel::Error, "folder listing: unknown exception");
                }
            }
            held = false;
            if (fHost.holdTree) fHost.holdTree(false);
            if (!current) continue;
            // Reported even when the reader found nothing: the view learns that the folder is empty.
            fEvents.post([host = fHost, job = std::move(job)] {
                if (host.treeGeneration && host.treeGeneration() != job.generation) return;
                if (job.listed) job.listed(job.folder);
            });
        } catch (const std::exception& e) {
            Logger().LogFmt(TLogLevel::Error, "folder listing: %s", e.what());
        } catch (...) {
            Logger().Log(TLogLevel::Error, "folder listing: unknown exception");
        }
        if (held && fHost.holdTree) {
            try {
                fHost.holdTree(false);
            } catch (...) {
                Logger().Log(TLogLevel::Error, "folder listing: the tree could not be let go");
            }
        }
    }
}

}  // namespace salvor
