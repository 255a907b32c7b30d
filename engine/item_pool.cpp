#include "engine/item_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SALVOR_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define SALVOR_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define SALVOR_POISON(p, n) ((void)(p), (void)(n))
#define SALVOR_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace salvor {

namespace {

// At the start of every block: whose it is and the size of its slots.
struct BlockHeader {
    ItemPool* pool;
    uint32_t slotBytes;
};
constexpr size_t kHeaderBytes = 16;
static_assert(sizeof(BlockHeader) <= kHeaderBytes);

BlockHeader* headerOf(const void* p) {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<uintptr_t>(p) & ~(ItemPool::kBlockBytes - 1));
}

thread_local ItemPool* tCurrentPool = nullptr;
std::atomic<ItemPool::BlockAllocator> gBlockAllocator{nullptr};

}  // namespace

ItemPool& ItemPool::shared() {
    // Never freed: items of it may be freed by static destructors at exit.
    static ItemPool* const pool = new ItemPool;
    return *pool;
}

void* ItemPool::allocate(size_t bytes) {
    ItemPool& pool = tCurrentPool ? *tCurrentPool : shared();
    std::scoped_lock lock(pool.fLock);
    return pool.take(bytes);
}

void ItemPool::release(void* p) noexcept {
    if (!p) return;
    ItemPool* pool = poolOf(p);
    bool last = false;
    {
        std::scoped_lock lock(pool->fLock);
        last = pool->give(p);
    }
    if (last) delete pool;
}

ItemPool* ItemPool::poolOf(const void* p) noexcept {
    return headerOf(p)->pool;
}

size_t ItemPool::liveItems() const {
    std::scoped_lock lock(fLock);
    return fLive;
}

size_t ItemPool::blockCount() const {
    std::scoped_lock lock(fLock);
    return fBlocks.size();
}

void ItemPool::setBlockAllocator(BlockAllocator allocator) noexcept {
    gBlockAllocator = allocator;
}

ItemPool::~ItemPool() {
    for (char* block : fBlocks) {
        SALVOR_UNPOISON(block, kBlockBytes);
        std::free(block);
    }
}

char* ItemPool::newBlock(SizeClass& size) {
    const BlockAllocator allocator = gBlockAllocator.load();
    auto* block = static_cast<char*>(allocator ? allocator(kBlockBytes, kBlockBytes)
                                               : std::aligned_alloc(kBlockBytes, kBlockBytes));
    if (!block) throw std::bad_alloc();
    // A size's first block stays in small pages: most volumes hold a few files. Past it the listing is a
    // large one, and a huge page saves a fault every few items.
    if (size.blocks > 0) madvise(block, kBlockBytes, MADV_HUGEPAGE);
    try {
        fBlocks.push_back(block);
    } catch (...) {
        std::free(block);
        throw;
    }
    *reinterpret_cast<BlockHeader*>(block) = BlockHeader{this, size.slotBytes};
    if (size.blocks == 0) size.firstBlock = block;
    ++size.blocks;
    size.next = block + kHeaderBytes;
    size.end = block + kHeaderBytes + (kBlockBytes - kHeaderBytes) / size.slotBytes * size.slotBytes;
    // Slots not handed out are off limits until they are.
    SALVOR_POISON(size.next, static_cast<size_t>(size.end - size.next));
    return block;
}

void* ItemPool::take(size_t bytes) {
    const size_t slot = (std::max(bytes, sizeof(void*)) + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
    if (slot > kBlockBytes - kHeaderBytes) throw std::bad_alloc();
    auto it =
        std::find_if(fSizes.begin(), fSizes.end(), [&](const SizeClass& s) { return s.slotBytes == slot; });
    if (it == fSizes.end()) {
        // A size is kept only with its first block: trim() starts every size over in that block.
        SizeClass size{static_cast<uint32_t>(slot)};
        fSizes.reserve(fSizes.size() + 1);
        newBlock(size);
        fSizes.push_back(size);
        it = fSizes.end() - 1;
    }
    SizeClass& size = *it;
    char* p = nullptr;
    if (size.freed) {
        p = static_cast<char*>(size.freed);
        SALVOR_UNPOISON(p, slot);
        size.freed = *reinterpret_cast<void**>(p);
    } else {
        if (!size.next || size.next + slot > size.end) newBlock(size);
        p = size.next;
        size.next += slot;
        SALVOR_UNPOISON(p, slot);
    }
    ++fLive;
    return p;
}

bool ItemPool::give(void* p) {
    const uint32_t slot = headerOf(p)->slotBytes;
    auto it =
        std::find_if(fSizes.begin(), fSizes.end(), [&](const SizeClass& s) { return s.slotBytes == slot; });
    // A slot given back twice is poisoned: the sanitizer stops here at the write below.
    *static_cast<void**>(p) = it->freed;
    it->freed = p;
    SALVOR_POISON(p, slot);
    --fLive;
    if (fLive > 0) return false;
    if (!fOwned) return true;
    trim();
    return false;
}

void ItemPool::trim() {
    std::erase_if(fBlocks, [&](char* block) {
        const bool first = std::any_of(fSizes.begin(), fSizes.end(),
                                       [&](const SizeClass& s) { return s.firstBlock == block; });
        if (first) return false;
        SALVOR_UNPOISON(block, kBlockBytes);
        std::free(block);
        return true;
    });
    for (SizeClass& size : fSizes) {
        char* start = size.firstBlock + kHeaderBytes;
        // The slots handed out so far lie before `next` when the first block is still the newest; a
        // later block was filled, so the first one was whole.
        const bool firstIsNewest = size.blocks == 1;
        size.end =
            size.firstBlock + kHeaderBytes + (kBlockBytes - kHeaderBytes) / size.slotBytes * size.slotBytes;
        SALVOR_POISON(start, static_cast<size_t>((firstIsNewest ? size.next : size.end) - start));
        size.next = start;
        size.freed = nullptr;
        size.blocks = 1;
    }
}

ItemPoolOwner::~ItemPoolOwner() {
    if (!fPool) return;
    bool last = false;
    {
        std::scoped_lock lock(fPool->fLock);
        fPool->fOwned = false;
        last = fPool->fLive == 0;
    }
    if (last) delete fPool;
}

ItemPool& ItemPoolOwner::pool() {
    std::scoped_lock lock(fLock);
    if (!fPool) fPool = new ItemPool;
    return *fPool;
}

ItemPoolScope::ItemPoolScope(ItemPool* pool) : fPrevious(tCurrentPool) {
    tCurrentPool = pool;
}

ItemPoolScope::~ItemPoolScope() {
    tCurrentPool = fPrevious;
}

}  // namespace salvor
