#pragma once
// The thumbnail browser's picture cache and the collector thread that fills it.
//
// ThumbCache keeps the pictures of the cells made so far, least recently used first out, and the list of
// cells waiting for one, served newest first: the cells the user looks at now win over those asked for
// before. A cell that gave no picture is remembered as such (and whether its picture was damaged), so it
// is not made again at every paint.
// The browser tells it which cells are on screen (with the next page, which it prefetches): a request
// for a cell no longer among them is dropped. A new cell count empties it at once and starts a new
// generation; a picture made for the old generation is thrown away when it arrives. Any thread; one lock
// inside, never held while a picture is made.
//
// ThumbCollector owns a ThumbCache and one worker thread that takes the newest request, has the producer
// make its picture (on the worker, without the lock), stores it and reports the cells on screen. Its
// destructor stops the worker and waits for it: the producer gets the stop token and must return soon
// after a stop (the thumbnail maker has time limits of its own).
//
// Both are templates over the picture type (QImage in the window) so that they are tested without the
// toolkit.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/logger.h"

namespace salvor {

// The cells a cache keeps unless the settings say otherwise.
inline constexpr int32_t kDefaultThumbCacheSize = 200;

// The cells a browser's cache keeps: the setting, raised to two screens of cells (what is painted and
// the page prefetched after it), so that the cells on screen are never evicted to make the next ones.
// A picture is at most 260 x 260, so the memory is bounded by the screen, whatever the folder holds.
int32_t thumbCacheCapacity(int64_t setting, int32_t cellsPerScreen);

// What making a cell's picture gave: the picture, or none; with none, damaged says that the cell's item
// holds a picture that could not be decoded, rather than none worth showing.
template <class Picture> struct ThumbMade {
    std::optional<Picture> picture;
    bool damaged = false;
    ThumbMade() = default;
    // From a picture, an optional one or none.
    template <class From>
        requires std::is_constructible_v<std::optional<Picture>, From &&> ThumbMade(From&& made,
                                                                                    bool isDamaged = false)
            : picture(std::forward<From>(made)), damaged(isDamaged && !picture) {}
};

template <class Picture> class ThumbCache {
public:
    struct Request {
        int32_t index = -1;
        uint64_t generation = 0;
    };
    // Nothing: not made yet. NoPicture: made, and it gave none. Damaged: made, and its picture could not be
    // decoded.
    enum class Has { Nothing, Made, NoPicture, Damaged };
    struct Look {
        Has has = Has::Nothing;
        Picture picture{};
    };

    explicit ThumbCache(int32_t capacity = kDefaultThumbCacheSize) : fCapacity(std::max(capacity, 1)) {}

    // Forgets every picture and request; count cells from now on.
    void setCount(int32_t count) {
        std::scoped_lock lock(fLock);
        fCount = std::max(count, 0);
        ++fGeneration;
        fEntries.clear();
        fRecent.clear();
        fRequests.clear();
        fFirstShown = fFirstVisible = 0;
        fLastShown = fLastVisible = -1;
    }
    int32_t count() const {
        std::scoped_lock lock(fLock);
        return fCount;
    }

    // At least one cell; the least recently used go when there are more.
    void setCapacity(int32_t capacity) {
        std::scoped_lock lock(fLock);
        fCapacity = std::max(capacity, 1);
        while (static_cast<int32_t>(fRecent.size()) > fCapacity) evictOldest();
    }
    int32_t capacity() const {
        std::scoped_lock lock(fLock);
        return fCapacity;
    }
    int32_t cachedCount() const {
        std::scoped_lock lock(fLock);
        return static_cast<int32_t>(fRecent.size());
    }

    // The cell's picture, or whether it gave none; a cached cell becomes the most recently used. A cell
    // not made yet is requested when request is set.
    Look get(int32_t index, bool request) {
        std::scoped_lock lock(fLock);
        const auto it = fEntries.find(index);
        if (it != fEntries.end()) {
            fRecent.splice(fRecent.end(), fRecent, it->second.recent);
            const Entry& e = it->second;
            return {e.made.picture   ? Has::Made
                    : e.made.damaged ? Has::Damaged
                                     : Has::NoPicture,
                    e.made.picture.value_or(Picture{})};
        }
        if (request) requestLocked(index);
        return {};
    }

    // The cell goes to the end of the request list (once), so it is served next.
    void request(int32_t index) {
        std::scoped_lock lock(fLock);
        requestLocked(index);
    }

    // The cells painted now (first .. first + visibleCount - 1) and those the browser may ask for with
    // them (up to lastShown): requests for other cells are dropped, and only painted cells are reported
    // when their picture arrives.
    void setShown(int32_t first, int32_t visibleCount, int32_t lastShown) {
        std::scoped_lock lock(fLock);
        fFirstVisible = fFirstShown = first;
        fLastVisible = first + visibleCount - 1;
        fLastShown = std::max(lastShown, fLastVisible);
        std::erase_if(fRequests, [&](int32_t i) { return i < fFirstShown || i > fLastShown; });
    }
    bool isVisible(int32_t index) const {
        std::scoped_lock lock(fLock);
        return index >= fFirstVisible && index <= fLastVisible;
    }

    // --- the collector's side ---

    std::vector<int32_t> requests() const {
        std::scoped_lock lock(fLock);
        return fRequests;
    }
    // The newest request, waiting until there is one; none once stop is requested.
    std::optional<Request> waitForRequest(std::stop_token stop) {
        std::unique_lock lock(fLock);
        if (!fWake.wait(lock, stop, [&] { return !fRequests.empty(); })) return std::nullopt;
        return Request{fRequests.back(), fGeneration};
    }
    // The newest request, none when the list is empty.
    std::optional<Request> peek() const {
        std::scoped_lock lock(fLock);
        if (fRequests.empty()) return std::nullopt;
        return Request{fRequests.back(), fGeneration};
    }
    // Keeps what the request gave (no picture: remembered as such); false when the cells were replaced
    // since it was taken or the cell is gone, and nothing is kept.
    bool store(const Request& r, ThumbMade<Picture> made) {
        std::scoped_lock lock(fLock);
        if (r.generation != fGeneration || r.index < 0 || r.index >= fCount) return false;
        const auto it = fEntries.find(r.index);
        if (it != fEntries.end()) {
            it->second.made = std::move(made);
            fRecent.splice(fRecent.end(), fRecent, it->second.recent);
            return true;
        }
        while (static_cast<int32_t>(fRecent.size()) >= fCapacity) evictOldest();
        fRecent.push_back(r.index);
        fEntries.emplace(r.index, Entry{std::move(made), std::prev(fRecent.end())});
        return true;
    }
    // The request is served: it leaves the list (when the cells were not replaced meanwhile).
    void finish(const Request& r) {
        std::scoped_lock lock(fLock);
        if (r.generation == fGeneration) std::erase(fRequests, r.index);
    }

private:
    struct Entry {
        ThumbMade<Picture> made;
        std::list<int32_t>::iterator recent;
    };

    void requestLocked(int32_t index) {
        if (index < 0 || index >= fCount) return;
        std::erase(fRequests, index);
        fRequests.push_back(index);
        fWake.notify_all();
    }
    void evictOldest() {
        if (fRecent.empty()) return;
        fEntries.erase(fRecent.front());
        fRecent.pop_front();
    }

    mutable std::mutex fLock;
    std::condition_variable_any fWake;
    int32_t fCapacity;
    int32_t fCount = 0;
    uint64_t fGeneration = 0;
    std::unordered_map<int32_t, Entry> fEntries;
    std::list<int32_t> fRecent;  // least recently used first
    std::vector<int32_t> fRequests;
    int32_t fFirstShown = 0, fLastShown = -1, fFirstVisible = 0, fLastVisible = -1;
};

template <class Picture> class ThumbCollector {
public:
    // Makes the picture of a cell on the collector thread; none when there is none. May throw (logged,
    // no picture).
    using Producer = std::function<ThumbMade<Picture>(int32_t index, std::stop_token stop)>;
    // Collector thread: the cell is on screen and has its picture (or none) now.
    using Stored = std::function<void(int32_t index)>;
    // Collector thread: the collector starts working through requests (true) or has served them all.
    using Busy = std::function<void(bool busy)>;

    ThumbCollector(Producer producer, Stored stored, Busy busy, int32_t capacity = kDefaultThumbCacheSize)
        : fCache(capacity), fProducer(std::move(producer)), fStored(std::move(stored)),
          fBusy(std::move(busy)), fThread([this](std::stop_token stop) { run(stop); }) {}
    // Stops the worker and waits for it.
    ~ThumbCollector() { stop(); }
    ThumbCollector(const ThumbCollector&) = delete;
    ThumbCollector& operator=(const ThumbCollector&) = delete;

    ThumbCache<Picture>& cache() { return fCache; }
    void stop() {
        if (!fThread.joinable()) return;
        fThread.request_stop();
        fThread.join();
    }

private:
    void run(std::stop_token stop) {
        Logger().Log(TLogLevel::Info, "TThumbCollector executing");
        bool busy = false;
        while (!stop.stop_requested()) {
            if (busy && !fCache.peek()) {
                busy = false;
                if (fBusy) fBusy(false);
            }
            if (!busy && !fCache.peek()) Logger().Log(TLogLevel::Debug2, "TThumbCollector suspending");
            const std::optional<typename ThumbCache<Picture>::Request> r = fCache.waitForRequest(stop);
            if (!r) break;
            if (!busy) {
                busy = true;
                if (fBusy) fBusy(true);
            }
            Logger().LogFmt(TLogLevel::Debug2, "got: %d", static_cast<int64_t>(r->index));
            ThumbMade<Picture> made;
            try {
                if (fProducer) made = fProducer(r->index, stop);
            } catch (const std::exception& e) {
                Logger().LogFmt(TLogLevel::Debug, "TThumbCollector: %s", std::string(e.what()));
            }
            Logger().Log(TLogLevel::Debug2, ", done");
            if (!fCache.store(*r, std::move(made)))
                Logger().Log(TLogLevel::Info, "***freeing unused bitmap***");
            fCache.finish(*r);
            if (!stop.stop_requested() && fStored && fCache.isVisible(r->index)) fStored(r->index);
        }
        Logger().Log(TLogLevel::Info, "TThumbCollector finished");
    }

    ThumbCache<Picture> fCache;
    Producer fProducer;
    Stored fStored;
    Busy fBusy;
    std::jthread fThread;  // last: it starts when everything it uses is there, and goes first
};

}  // namespace salvor
