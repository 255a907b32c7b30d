#pragma once
// ItemPool: the memory of the tree items of one volume. A listing makes items by the hundred thousand;
// taken one by one from the heap each costs a header and, as the heap grows, a page fault every few
// items. A pool hands out slots from large blocks, one slot size to a block: a size's first block in
// small pages (a volume of a few files costs little), its later ones in huge pages where the system
// gives them (one fault for thousands of items). A freed slot is kept for the next item of its size.
//
// Ownership: a pool lives while its owner (ItemPoolOwner, held by the volume) or any item in it does;
// the last of them frees the pool and its blocks, so an item stays valid as long as one from the heap
// would. A pool whose items are all freed keeps one empty block per slot size and frees the others.
// An item finds its pool from the block it lies in.
//
// Threads: any; each pool has its own lock. Items go to the pool of the current thread's ItemPoolScope,
// else to a pool shared by the whole process.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace salvor {

class ItemPool {
public:
    // Blocks are this large and aligned to their size (a huge page on x86-64).
    static constexpr size_t kBlockBytes = size_t{2} << 20;
    // Slots are multiples of this; items are never aligned beyond it.
    static constexpr size_t kSlotAlign = 8;

    ItemPool(const ItemPool&) = delete;
    ItemPool& operator=(const ItemPool&) = delete;

    // Memory for an object of `bytes` (at most a block less its header) from the current thread's pool.
    // Raises std::bad_alloc when no block can be had.
    static void* allocate(size_t bytes);
    // Gives back what allocate gave; frees the pool when it was its last item and it has no owner.
    static void release(void* p) noexcept;
    // The pool the slot lies in.
    static ItemPool* poolOf(const void* p) noexcept;
    // The pool shared by the items made outside any scope; never freed.
    static ItemPool& shared();

    // Items held, and blocks held, now (tests and benchmarks).
    size_t liveItems() const;
    size_t blockCount() const;

    // Hook for tests: the allocator of the blocks (std::aligned_alloc when null). A null answer is a
    // block that cannot be had.
    using BlockAllocator = void* (*)(size_t alignment, size_t bytes);
    static void setBlockAllocator(BlockAllocator allocator) noexcept;

private:
    friend class ItemPoolOwner;
    struct SizeClass {
        uint32_t slotBytes;
        uint32_t blocks = 0;    // blocks of this size held
        char* next = nullptr;   // the first slot never handed out in the newest block
        char* end = nullptr;    // the end of the newest block's slots
        void* freed = nullptr;  // slots given back, linked through their first bytes
        char* firstBlock = nullptr;
    };

    ItemPool() = default;
    ~ItemPool();
    void* take(size_t bytes);
    // Under the lock: whether the pool is to be freed now.
    bool give(void* p);
    // Under the lock, when no item is left: every block but each size's first is freed, those emptied.
    void trim();
    char* newBlock(SizeClass& size);

    mutable std::mutex fLock;
    std::vector<SizeClass> fSizes;
    std::vector<char*> fBlocks;
    size_t fLive = 0;
    bool fOwned = true;
};

// The volume's hold on its pool: made with the pool, it lets the pool go when the volume does (the pool
// itself lives on while items of it do).
class ItemPoolOwner {
public:
    ItemPoolOwner() = default;
    ~ItemPoolOwner();
    ItemPoolOwner(const ItemPoolOwner&) = delete;
    ItemPoolOwner& operator=(const ItemPoolOwner&) = delete;
    // The pool, made on first use.
    ItemPool& pool();
    bool hasPool() const { return fPool != nullptr; }

private:
    std::mutex fLock;
    ItemPool* fPool = nullptr;
};

// While it lives, the items this thread makes go to pool (nullptr: the shared pool). Scopes nest.
class ItemPoolScope {
public:
    explicit ItemPoolScope(ItemPool* pool);
    ~ItemPoolScope();
    ItemPoolScope(const ItemPoolScope&) = delete;
    ItemPoolScope& operator=(const ItemPoolScope&) = delete;

private:
    ItemPool* fPrevious;
};

}  // namespace salvor
