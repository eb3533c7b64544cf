// Blocks are rounded up to a multiple of 16 bytes, cut in order from chunks
// of a reserved growing block and reused through a free list of their size;
// each thread has its own chunk and free lists, so the common path takes no
// lock. Blocks given back go to the giving thread's lists; every kBatch of
// one size, and all of them when the thread ends, go on to lists shared by
// every thread, which a thread whose own list is empty takes from before it
// cuts new blocks: a tree freed by one thread (the one disposing of it) is
// reused by the threads that scan the next one, so that rescans don't grow
// the pool by a tree each. The block never moves or shrinks: memory of freed
// blocks goes back to the pool, not to the system. Sanitizer builds and a system without room to
// reserve use the plain free store instead, where the sanitizer sees every
// block on its own.
#include "tree/NodePool.h"

#include "platform/memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

namespace node_pool {

namespace {

// Block sizes are multiples of this; each multiple up to kLargest has its
// own free list.
constexpr std::size_t kGranule = 16;
static_assert(kGranule % alignof(std::max_align_t) == 0, "blocks must be aligned as operator new aligns");
constexpr std::size_t kClasses = kLargest / kGranule;
// A thread takes this much of the block at a time.
constexpr std::size_t kChunk = std::size_t{2} << 20;
// Address space only: room for a billion nodes.
constexpr std::size_t kReservation = std::size_t{64} << 30;
// The most the pool faults in ahead of its nodes.
constexpr std::size_t kMostAhead = std::size_t{16} << 20;
// A thread's free list of one size goes to the shared lists at this length.
constexpr std::size_t kBatch = 4096;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

struct FreeSlot {
    FreeSlot* next;
};

// A free list handed from one thread to another: its first block and length.
struct Batch {
    FreeSlot* head;
    std::size_t count;
};

// The shared block; chunks are handed out under the lock.
struct Block {
    std::mutex lock;
    std::atomic<char*> base{nullptr};
    bool failed = false;
    std::size_t handedOut = 0;

    // A fresh chunk, or null when the pool can't grow.
    char* takeChunk() {
        std::lock_guard guard(lock);
        if (failed) return nullptr;
        char* start = base.load(std::memory_order_relaxed);
        if (start == nullptr) {
            start = static_cast<char*>(ReserveGrowingBlock(kReservation));
            if (start == nullptr) {
                failed = true;
                return nullptr;
            }
            base.store(start, std::memory_order_release);
        }
        std::size_t needed = handedOut + kChunk;
        if (GetPrefaultThreads() != 0) {
            // As much again as is taken so far: a small tree takes little more.
            std::size_t ahead = std::min(std::max(handedOut, kChunk), kMostAhead);
            if (PrepareBlock(start, needed + ahead) < needed && GrowBlock(start, needed) == 0) return nullptr;
        } else if (GrowBlock(start, needed) == 0) {
            return nullptr;
        }
        char* chunk = start + handedOut;
        handedOut += kChunk;
        return chunk;
    }

    // Free lists given back by threads, by size; `shared[c]` tells, without
    // the lock, whether there may be one of size class c.
    std::vector<Batch> batches[kClasses];
    std::atomic<bool> shared[kClasses] = {};

    // Keeps `batch` for other threads; false when there is no memory for it.
    bool give(std::size_t c, Batch batch) noexcept {
        std::lock_guard guard(lock);
        try {
            batches[c].push_back(batch);
        } catch (const std::bad_alloc&) {
            return false;
        }
        shared[c].store(true, std::memory_order_relaxed);
        return true;
    }

    // A free list of size class c another thread gave back, if any.
    bool take(std::size_t c, Batch& batch) noexcept {
        if (!shared[c].load(std::memory_order_relaxed)) return false;
        std::lock_guard guard(lock);
        if (batches[c].empty()) return false;
        batch = batches[c].back();
        batches[c].pop_back();
        if (batches[c].empty()) shared[c].store(false, std::memory_order_relaxed);
        return true;
    }

    bool holds(const void* p) const {
        char* b = base.load(std::memory_order_acquire);
        auto at = reinterpret_cast<std::uintptr_t>(p);
        auto start = reinterpret_cast<std::uintptr_t>(b);
        return b != nullptr && at >= start && at < start + kReservation;
    }
};

Block& block() {
    static auto* b = new Block;  // lives to the end, as the nodes may
    return *b;
}

// The free list of blocks of `size` bytes (1 to kLargest).
std::size_t classOf(std::size_t size) { return (size - 1) / kGranule; }

struct ThreadSlots {
    FreeSlot* free[kClasses] = {};
    std::size_t count[kClasses] = {};
    char* at = nullptr;
    char* end = nullptr;

    // Puts what is left of the chunk on the free lists, as blocks of up to
    // kLargest bytes.
    void cutRest() {
        while (at != end) {
            std::size_t left = static_cast<std::size_t>(end - at);
            std::size_t piece = std::min(left, kLargest);
            auto* f = reinterpret_cast<FreeSlot*>(at);
            std::size_t c = classOf(piece);
            f->next = free[c];
            free[c] = f;
            ++count[c];
            at += piece;
        }
    }

    // The thread ends: its free blocks and the rest of its chunk go to the
    // other threads.
    ~ThreadSlots() {
        if (at == nullptr && std::all_of(std::begin(count), std::end(count), [](std::size_t n) { return n == 0; }))
            return;
        cutRest();
        for (std::size_t c = 0; c < kClasses; ++c)
            if (count[c] != 0) block().give(c, Batch{free[c], count[c]});
    }
};

thread_local ThreadSlots mine;

}  // namespace

void* acquire(std::size_t size) {
    if (!kPooled || size > kLargest) return ::operator new(size);
    if (size == 0) size = 1;
    std::size_t c = classOf(size);
    if (mine.free[c] == nullptr) {
        Batch given{};
        if (block().take(c, given)) {
            mine.free[c] = given.head;
            mine.count[c] = given.count;
        }
    }
    if (FreeSlot* slot = mine.free[c]) {
        mine.free[c] = slot->next;
        --mine.count[c];
        return slot;
    }
    std::size_t bytes = (c + 1) * kGranule;
    if (static_cast<std::size_t>(mine.end - mine.at) < bytes) {
        // The rest of the chunk, too small for this block, waits on the free
        // lists for smaller ones.
        mine.cutRest();
        char* chunk = block().takeChunk();
        if (chunk == nullptr) return ::operator new(size);
        mine.at = chunk;
        mine.end = chunk + kChunk;
    }
    void* slot = mine.at;
    mine.at += bytes;
    return slot;
}

void release(void* slot, std::size_t size) noexcept {
    if (slot == nullptr) return;
    if (!kPooled || size > kLargest || !block().holds(slot)) {
        ::operator delete(slot);
        return;
    }
    if (size == 0) size = 1;
    std::size_t c = classOf(size);
    auto* f = static_cast<FreeSlot*>(slot);
    f->next = mine.free[c];
    mine.free[c] = f;
    if (++mine.count[c] >= kBatch && block().give(c, Batch{mine.free[c], mine.count[c]})) {
        mine.free[c] = nullptr;
        mine.count[c] = 0;
    }
}

}  // namespace node_pool
