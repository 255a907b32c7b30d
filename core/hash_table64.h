#pragma once
// THashTable64: an in-memory multimap from non-negative 64-bit keys to 64-bit values (object addresses
// fit), open addressing with multiplicative hashing and linear probing. One key may be stored several
// times. A value of 0 doubles as "not found", so 0 is never stored on purpose. Used by one thread (the
// scan's). The table walks with one shared cursor (find, findFirst/findNext, first/next); a caller that
// inserts while it walks, or nests walks, takes a snapshot or saves and restores the cursor.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/exception.h"

namespace salvor {

SALVOR_DECLARE_EXCEPTION(EHashTableError, Exception);

class THashTable64 {
public:
    static constexpr uint32_t kInitialCapacity = 256;
    // Above this the table refuses to grow (2^26 slots of 16 bytes: 1 GiB).
    static constexpr uint32_t kMaxCapacity = 134217727;

    struct Entry {
        int64_t key;  // -1 empty, -2 deleted, from 0 up live
        uint64_t value;
    };
    // The walking cursor, for a caller that must come back to where it stood.
    struct Position {
        int64_t current;
        int64_t start;
    };

    THashTable64();

    // Value of the first entry with the key on its probe path, 0 when none (or the key is negative).
    // The cursor stays on the slot where the probe stopped.
    uint64_t find(int64_t key);
    // Replaces the value of the first entry with the key, or inserts one. A negative key is ignored.
    void put(uint64_t value, int64_t key);
    // Adds an entry even when the key is present; returns where the value is stored (valid until the
    // next insert), or nullptr for a negative key. Raises EHashTableError when the table cannot grow.
    uint64_t* insert(uint64_t value, int64_t key);
    // Deletes the first entry with the key and returns its value, 0 when absent. Raises for a negative key.
    uint64_t remove(int64_t key);
    // Deletes the entry under the cursor; 0 (and nothing changes) when the cursor is not on a live entry.
    uint64_t removeCurrent();

    // The first entry of a key, and the cursor's slot becomes the start of the walk over that key.
    uint64_t findFirst(int64_t key);
    // The next entry of the key after the cursor, 0 when the walk has come round or met an empty slot.
    uint64_t findNext(int64_t key);

    // The whole table in slot order: first, then next until 0.
    uint64_t first();
    uint64_t next();
    // Value under the cursor; 0 when the cursor is off the table or on a free slot.
    uint64_t current() const;

    void clear();
    void grow();
    // Re-hashes into n slots (a power of two). Raises EHashTableError "Invalid capacity" when n is not
    // one, is above kMaxCapacity, or would leave less than a fifth of the slots free.
    void setCapacity(uint32_t n);
    // Slot of a key at the current capacity; raises EHashTableError for a negative key.
    uint64_t hash(int64_t key) const;

    uint64_t count() const { return fCount; }
    uint32_t capacity() const { return fCapacity; }
    Position position() const { return {fCurrentPos, fStartPos}; }
    void setPosition(Position p) {
        fCurrentPos = p.current;
        fStartPos = p.start;
    }

    // Copies of the live entries in slot order, and of one key's values in probe order: safe to walk
    // while the table changes.
    std::vector<Entry> snapshot() const;
    std::vector<uint64_t> findAll(int64_t key) const;

private:
    static constexpr int64_t kEmpty = -1;
    static constexpr int64_t kDeleted = -2;

    // Entries that may be live before the table must grow to n slots.
    static uint64_t maxEntries(uint64_t n);
    // The slot where a probe for key stops: one holding the key, an empty one, or after a full round
    // the slot it started on.
    uint64_t probe(int64_t key) const;
    uint64_t* place(uint64_t value, int64_t key);
    uint64_t mask() const { return uint64_t{fCapacity} - 1; }

    static constexpr double kMultiplier = 0.6180339887498949;
    static constexpr double kMaxLoad = 0.8;
    std::unique_ptr<Entry[]> fEntries;
    uint64_t fCount = 0;
    uint32_t fCapacity = 0;
    int64_t fCurrentPos = -1;
    int64_t fStartPos = -1;
};

}  // namespace salvor
