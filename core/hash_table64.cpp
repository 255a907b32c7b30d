#include "core/hash_table64.h"

#include <algorithm>
#include <cmath>

namespace salvor {

THashTable64::THashTable64() {
    setCapacity(kInitialCapacity);
}

uint64_t THashTable64::maxEntries(uint64_t n) {
    return static_cast<uint64_t>(std::llround(static_cast<double>(n) * kMaxLoad));
}

// Multiplicative hashing in x87 extended precision: the fractional part of key times the golden ratio,
// scaled to the capacity. Keys up to 2^63 are exact in the 64-bit mantissa.
uint64_t THashTable64::hash(int64_t key) const {
    if (key < 0) throw EHashTableError("Keys must be positive");
    const long double product = static_cast<long double>(key) * static_cast<long double>(kMultiplier);
    const long double fraction = product - std::trunc(product);
    return static_cast<uint64_t>(fraction * static_cast<long double>(fCapacity)) & mask();
}

uint64_t THashTable64::probe(int64_t key) const {
    uint64_t slot = hash(key);
    for (uint32_t step = 0; step < fCapacity; ++step) {
        const int64_t k = fEntries[slot].key;
        if (k == key || k == kEmpty) break;
        slot = (slot + 1) & mask();
    }
    return slot;
}

uint64_t THashTable64::find(int64_t key) {
    if (key < 0) return 0;
    const uint64_t slot = probe(key);
    fCurrentPos = static_cast<int64_t>(slot);
    return fEntries[slot].key == key ? fEntries[slot].value : 0;
}

void THashTable64::put(uint64_t value, int64_t key) {
    if (key < 0) return;
    const uint64_t slot = probe(key);
    if (fEntries[slot].key == key) {
        fEntries[slot].value = value;
        fCurrentPos = static_cast<int64_t>(slot);
        return;
    }
    insert(value, key);
}

uint64_t* THashTable64::insert(uint64_t value, int64_t key) {
    if (key < 0) return nullptr;
    if (fCount + 1 >= maxEntries(fCapacity)) grow();
    return place(value, key);
}

// Stores into the first free or deleted slot of the key's chain; the load limit keeps one free.
uint64_t* THashTable64::place(uint64_t value, int64_t key) {
    uint64_t slot = hash(key);
    while (fEntries[slot].key >= 0) slot = (slot + 1) & mask();
    fEntries[slot] = {key, value};
    ++fCount;
    fCurrentPos = static_cast<int64_t>(slot);
    return &fEntries[slot].value;
}

// Leaves the cursor where it was, so that a walk over the table survives removing another key.
uint64_t THashTable64::remove(int64_t key) {
    const uint64_t slot = probe(key);
    if (fEntries[slot].key != key) return 0;
    fEntries[slot].key = kDeleted;
    --fCount;
    return fEntries[slot].value;
}

uint64_t THashTable64::removeCurrent() {
    if (fCurrentPos < 0 || fCurrentPos >= int64_t{fCapacity}) return 0;
    Entry& e = fEntries[fCurrentPos];
    if (e.key < 0) return 0;  // a second call, or no find before: the count must stay true
    e.key = kDeleted;
    --fCount;
    return e.value;
}

uint64_t THashTable64::findFirst(int64_t key) {
    const uint64_t value = find(key);
    fStartPos = fCurrentPos;
    return value;
}

uint64_t THashTable64::findNext(int64_t key) {
    if (key < 0) return 0;
    // Bounded by one round in case the cursor was moved off the walk's start.
    for (uint32_t step = 0; step < fCapacity; ++step) {
        const uint64_t slot = (static_cast<uint64_t>(fCurrentPos) + 1) & mask();
        fCurrentPos = static_cast<int64_t>(slot);
        if (fCurrentPos == fStartPos) return 0;
        const Entry& e = fEntries[slot];
        if (e.key == kEmpty) return 0;
        if (e.key == key) return e.value;
    }
    return 0;
}

uint64_t THashTable64::first() {
    fCurrentPos = -1;
    return next();
}

uint64_t THashTable64::next() {
    const int64_t capacity = fCapacity;
    int64_t pos = fCurrentPos < 0 ? 0 : std::min(fCurrentPos, capacity - 1) + 1;
    for (; pos < capacity; ++pos) {
        if (fEntries[pos].key >= 0) {
            fCurrentPos = pos;
            return fEntries[pos].value;
        }
    }
    fCurrentPos = capacity;
    return 0;
}

uint64_t THashTable64::current() const {
    if (fCurrentPos < 0 || fCurrentPos >= int64_t{fCapacity}) return 0;
    const Entry& e = fEntries[fCurrentPos];
    return e.key >= 0 ? e.value : 0;
}

void THashTable64::clear() {
    std::fill_n(fEntries.get(), fCapacity, Entry{kEmpty, UINT64_MAX});
    fCount = 0;
    fCurrentPos = -2;
}

void THashTable64::grow() {
    setCapacity(fCapacity * 2);
}

void THashTable64::setCapacity(uint32_t n) {
    // The probe steps with a mask, which needs a power of two.
    if (n == 0 || (n & (n - 1)) != 0 || n > kMaxCapacity || fCount >= maxEntries(n))
        throw EHashTableError("Invalid capacity");
    if (n == fCapacity) return;
    auto entries = std::make_unique<Entry[]>(n);  // allocated first: a failure leaves the table intact
    std::unique_ptr<Entry[]> old = std::move(fEntries);
    const uint32_t oldCapacity = fCapacity;
    fEntries = std::move(entries);
    fCapacity = n;
    clear();
    // Every live entry of the old array, whatever the count says.
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i].key >= 0) place(old[i].value, old[i].key);
}

std::vector<THashTable64::Entry> THashTable64::snapshot() const {
    std::vector<Entry> out;
    out.reserve(fCount);
    for (uint32_t i = 0; i < fCapacity; ++i)
        if (fEntries[i].key >= 0) out.push_back(fEntries[i]);
    return out;
}

std::vector<uint64_t> THashTable64::findAll(int64_t key) const {
    std::vector<uint64_t> out;
    if (key < 0) return out;
    const uint64_t start = probe(key);
    if (fEntries[start].key != key) return out;
    out.push_back(fEntries[start].value);
    for (uint64_t slot = (start + 1) & mask(); slot != start; slot = (slot + 1) & mask()) {
        if (fEntries[slot].key == kEmpty) break;
        if (fEntries[slot].key == key) out.push_back(fEntries[slot].value);
    }
    return out;
}

}  // namespace salvor
