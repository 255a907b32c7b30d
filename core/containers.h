#pragma once
// The program's generic containers: growable vectors (plain, by-record, with a 64-bit id per slot, and
// owning) and ordered maps and sets. A container belongs to one thread at a time (its owner's); none
// logs. Every failure is EBadIndex or EInvalidOperation.
//
// A vector keeps a capacity apart from its count: the slots from the count up to the capacity exist,
// get/set reach them, and they keep whatever an item that moved or was popped left there. Plain vectors
// hold values (numbers, records, references they do not own), so such a stale slot is harmless; the
// owning vector empties every slot an object leaves, so a slot never names an object twice.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/exception.h"

namespace salvor {

namespace containers {
inline constexpr uint32_t kDefaultCapacity = 16;
inline constexpr const char* kBadIndexGet = "Bad index passed to vector get!";
inline constexpr const char* kBadIndexSet = "Bad index passed to vector set!";
inline constexpr const char* kBadIndexFreeAndShift = "Bad index passed to vector freeandshift!";
inline constexpr const char* kIndexNotFound = "Index not found!";
inline constexpr const char* kVectorEmpty = "vector is empty!";

// Out of line so that the inline accessors stay small.
[[noreturn]] void throwBadIndex(const char* message);
[[noreturn]] void throwEmpty();
// The capacity after a full vector doubles; raises EOutOfMemory past 32 bits.
uint32_t doubledCapacity(uint32_t capacity);
}  // namespace containers

// A growable array of values; references it holds are not owned. T is copied in and out.
template <class T> class TVector {
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no element references");

public:
    // A capacity of 0 is taken as 1: doubling 0 would never make room.
    explicit TVector(uint32_t initialCapacity = containers::kDefaultCapacity)
        : fItems(std::max<uint32_t>(initialCapacity, 1)) {}

    uint32_t count() const { return fCount; }
    uint32_t capacity() const { return static_cast<uint32_t>(fItems.size()); }
    bool isEmpty() const { return fCount == 0; }

    // New slots hold a value-initialised T. Shrinking below the count drops the items above.
    void setCapacity(uint32_t n) {
        fItems.resize(std::max<uint32_t>(n, 1));
        fCount = std::min(fCount, capacity());
    }

    // Returns the slot the item went to.
    uint32_t add(const T& item) {
        if (fCount == capacity()) setCapacity(containers::doubledCapacity(capacity()));
        fItems[fCount] = item;
        return fCount++;
    }
    uint32_t add(T&& item) {
        if (fCount == capacity()) setCapacity(containers::doubledCapacity(capacity()));
        fItems[fCount] = std::move(item);
        return fCount++;
    }

    // Tested against the capacity: a slot at or above the count exists and may be read or written.
    T& get(uint32_t index) {
        if (index >= capacity()) containers::throwBadIndex(containers::kBadIndexGet);
        return fItems[index];
    }
    const T& get(uint32_t index) const {
        if (index >= capacity()) containers::throwBadIndex(containers::kBadIndexGet);
        return fItems[index];
    }
    void set(uint32_t index, const T& item) {
        if (index >= capacity()) containers::throwBadIndex(containers::kBadIndexSet);
        fItems[index] = item;
    }

    // The last item; its slot keeps a copy.
    T pop() {
        if (fCount == 0) containers::throwEmpty();
        --fCount;
        return fItems[fCount];
    }

    // Moves the later items down; returns what was last (the slot above the new count keeps it).
    T remove(uint32_t index) {
        if (index >= fCount) containers::throwBadIndex(containers::kBadIndexSet);
        std::copy(fItems.begin() + index + 1, fItems.begin() + fCount, fItems.begin() + index);
        return pop();
    }

    // Forgets the items; the slots and the capacity stay.
    void clear() { fCount = 0; }

    // The first slot below the count holding an item equal to value.
    bool indexOf(const T& value, uint32_t& position) const {
        for (uint32_t i = 0; i < fCount; ++i) {
            if (fItems[i] == value) {
                position = i;
                return true;
            }
        }
        position = 0;
        return false;
    }

    // atOrAfter(item, pivot) answers true when item belongs at or after pivot (a ">= 0" comparison).
    // Items that compare equal keep their order.
    template <class AtOrAfter> void sort(AtOrAfter atOrAfter) {
        std::stable_sort(fItems.begin(), fItems.begin() + fCount,
                         [&](const T& a, const T& b) { return !atOrAfter(a, b); });
    }

    auto begin() { return fItems.begin(); }
    auto end() { return fItems.begin() + fCount; }
    auto begin() const { return fItems.cbegin(); }
    auto end() const { return fItems.cbegin() + fCount; }

protected:
    std::vector<T> fItems;  // size() is the capacity
    uint32_t fCount = 0;
};

// A vector of records stored by value; get can also copy a slot into the caller's record.
template <class T> class TRecordVector : public TVector<T> {
public:
    using TVector<T>::TVector;
    using TVector<T>::get;
    void get(uint32_t index, T& out) const { out = TVector<T>::get(index); }
};

// A vector whose every slot holds an item and a 64-bit id.
template <class T> class TIDVector {
public:
    explicit TIDVector(uint32_t initialCapacity = containers::kDefaultCapacity)
        : fItems(initialCapacity), fIds(fItems.capacity()) {}

    uint32_t count() const { return fItems.count(); }
    uint32_t capacity() const { return fItems.capacity(); }
    bool isEmpty() const { return fItems.isEmpty(); }

    void setCapacity(uint32_t n) {
        fItems.setCapacity(n);
        fIds.resize(fItems.capacity());
    }

    uint32_t add(const T& item, uint64_t id) {
        const uint32_t index = fItems.add(item);
        if (fIds.size() != fItems.capacity()) fIds.resize(fItems.capacity());
        fIds[index] = id;
        return index;
    }

    T& get(uint32_t index) { return fItems.get(index); }
    const T& get(uint32_t index) const { return fItems.get(index); }
    uint64_t getID(uint32_t index) const {
        if (index >= capacity()) containers::throwBadIndex(containers::kBadIndexGet);
        return fIds[index];
    }
    void set(uint32_t index, const T& item, uint64_t id) {
        fItems.set(index, item);
        fIds[index] = id;
    }

    T pop() { return fItems.pop(); }

    T remove(uint32_t index) {
        if (index >= count()) containers::throwBadIndex(containers::kBadIndexSet);
        std::copy(fIds.begin() + index + 1, fIds.begin() + count(), fIds.begin() + index);
        return fItems.remove(index);
    }

    void clear() { fItems.clear(); }
    bool indexOf(const T& value, uint32_t& position) const { return fItems.indexOf(value, position); }

    // As TVector::sort; each id moves with its item.
    template <class AtOrAfter> void sort(AtOrAfter atOrAfter) {
        std::vector<uint32_t> order(count());
        for (uint32_t i = 0; i < count(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return !atOrAfter(fItems.get(a), fItems.get(b)); });
        std::vector<T> items;
        std::vector<uint64_t> ids;
        items.reserve(order.size());
        ids.reserve(order.size());
        for (uint32_t i : order) {
            items.push_back(fItems.get(i));
            ids.push_back(fIds[i]);
        }
        for (uint32_t i = 0; i < count(); ++i) {
            fItems.set(i, items[i]);
            fIds[i] = ids[i];
        }
    }

private:
    TVector<T> fItems;
    std::vector<uint64_t> fIds;  // as long as the item array
};

// A vector that owns its objects and frees them when they leave it. A slot an object moves out of is
// left empty. The modified flag is set by every change and cleared only by the owner (who uses it to
// know when something derived from the items must be recomputed).
template <class T> class TManagedVector {
public:
    explicit TManagedVector(uint32_t initialCapacity = containers::kDefaultCapacity)
        : fItems(std::max<uint32_t>(initialCapacity, 1)) {}
    TManagedVector(const TManagedVector&) = delete;
    TManagedVector& operator=(const TManagedVector&) = delete;
    ~TManagedVector() { clear(); }

    uint32_t count() const { return fCount; }
    uint32_t capacity() const { return static_cast<uint32_t>(fItems.size()); }
    bool isEmpty() const { return fCount == 0; }
    bool modified() const { return fModified; }
    void setModified(bool modified) { fModified = modified; }

    // Shrinking below the count frees the objects above it.
    void setCapacity(uint32_t n) {
        n = std::max<uint32_t>(n, 1);
        for (uint32_t i = n; i < fCount; ++i) freeItem(i);
        fItems.resize(n);
        fCount = std::min(fCount, n);
        fModified = true;
    }

    uint32_t add(std::unique_ptr<T> item) {
        if (fCount == capacity()) setCapacity(containers::doubledCapacity(capacity()));
        fItems[fCount] = std::move(item);
        fModified = true;
        return fCount++;
    }

    // The object in the slot (nullptr for an empty slot); the vector keeps it.
    T* get(uint32_t index) const {
        if (index >= capacity()) containers::throwBadIndex(containers::kBadIndexGet);
        return fItems[index].get();
    }

    // Frees the object the slot held, then stores the new one.
    void set(uint32_t index, std::unique_ptr<T> item) {
        if (index >= capacity()) containers::throwBadIndex(containers::kBadIndexSet);
        freeItem(index);
        fItems[index] = std::move(item);
        fModified = true;
    }

    // Empties the slot before the object is destroyed, so that its destructor never finds itself here.
    void freeItem(uint32_t index) {
        if (index >= capacity()) containers::throwBadIndex(containers::kBadIndexSet);
        std::unique_ptr<T> doomed = std::move(fItems[index]);
        fModified = true;
        doomed.reset();
    }

    // Hands the last object to the caller.
    std::unique_ptr<T> pop() {
        if (fCount == 0) containers::throwEmpty();
        --fCount;
        fModified = true;
        return std::move(fItems[fCount]);
    }

    // Takes the object at index out of the vector and hands it to the caller; the later ones move down.
    std::unique_ptr<T> remove(uint32_t index) {
        if (index >= fCount) containers::throwBadIndex(containers::kBadIndexSet);
        std::unique_ptr<T> taken = std::move(fItems[index]);
        shiftDown(index);
        return taken;
    }

    // Frees the object at index; the later ones move down.
    void freeandshift(uint32_t index) {
        if (index >= fCount) containers::throwBadIndex(containers::kBadIndexFreeAndShift);
        freeItem(index);
        shiftDown(index);
    }

    // Frees the last object.
    void deleteLast() {
        if (fCount == 0) containers::throwEmpty();
        --fCount;
        freeItem(fCount);
    }

    // Closes the gaps left by freed slots below the count, keeping the objects' order. Leaves the
    // modified flag alone: the set of objects does not change.
    void pack() {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < fCount; ++i) {
            if (!fItems[i]) continue;
            if (i != kept) fItems[kept] = std::move(fItems[i]);
            ++kept;
        }
        fCount = kept;
    }

    // Frees every object below the count; the capacity stays.
    void clear() {
        for (uint32_t i = 0; i < fCount; ++i)
            if (fItems[i]) freeItem(i);
        fCount = 0;
        fModified = true;
    }

    bool indexOf(const T* value, uint32_t& position) const {
        for (uint32_t i = 0; i < fCount; ++i) {
            if (fItems[i].get() == value) {
                position = i;
                return true;
            }
        }
        position = 0;
        return false;
    }

    // atOrAfter(T* item, T* pivot) as in TVector::sort; an empty slot is passed as nullptr.
    template <class AtOrAfter> void sort(AtOrAfter atOrAfter) {
        std::stable_sort(fItems.begin(), fItems.begin() + fCount,
                         [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
                             return !atOrAfter(a.get(), b.get());
                         });
        fModified = true;
    }

private:
    void shiftDown(uint32_t index) {
        std::move(fItems.begin() + index + 1, fItems.begin() + fCount, fItems.begin() + index);
        --fCount;
        fModified = true;
    }

    std::vector<std::unique_ptr<T>> fItems;  // size() is the capacity
    uint32_t fCount = 0;
    bool fModified = true;
};

// An ordered map. Values are not owned: removing a key or clearing frees only the map's own nodes.
// Keys use their type's order: numbers unsigned where the type is, pointers by address, texts by bytes.
template <class K, class V, class Compare = std::less<K>> class TMap {
public:
    uint32_t count() const { return static_cast<uint32_t>(fMap.size()); }

    // Inserts, or replaces the value of a present key.
    void put(const K& key, V value) { fMap.insert_or_assign(key, std::move(value)); }

    V& get(const K& key) {
        auto it = fMap.find(key);
        if (it == fMap.end()) containers::throwBadIndex(containers::kIndexNotFound);
        return it->second;
    }
    const V& get(const K& key) const {
        auto it = fMap.find(key);
        if (it == fMap.end()) containers::throwBadIndex(containers::kIndexNotFound);
        return it->second;
    }

    bool contains(const K& key) const { return fMap.find(key) != fMap.end(); }
    // An absent key is no error.
    void remove(const K& key) { fMap.erase(key); }
    void clear() { fMap.clear(); }

    // fn(V& value, const K& key) for every entry in ascending key order. fn must not change the map.
    template <class Fn> void forEach(Fn&& fn) {
        for (auto& [key, value] : fMap) fn(value, key);
    }

private:
    std::map<K, V, Compare> fMap;
};

// An ordered set, mostly of visited numbers.
template <class K, class Compare = std::less<K>> class TSet {
public:
    uint32_t count() const { return static_cast<uint32_t>(fSet.size()); }
    // A present key is left alone.
    void add(const K& key) { fSet.insert(key); }
    bool contains(const K& key) const { return fSet.find(key) != fSet.end(); }

private:
    std::set<K, Compare> fSet;
};

}  // namespace salvor
