// Slots are cut in order from chunks of a reserved growing block and reused
// through a free list; each thread has its own chunk and free list, so the
// common path takes no lock. The block never moves or shrinks: memory of
// freed nodes goes back to the pool, not to the system. Sanitizer builds and
// a system without room to reserve use the plain free store instead, where
// the sanitizer sees every node on its own.
#include "tree/NodePool.h"

#include "platform/memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

namespace node_pool {

namespace {

// Every node takes one slot of this size; bigger requests go to the free store.
constexpr std::size_t kSlot = 64;
// A thread takes this much of the block at a time.
constexpr std::size_t kChunk = std::size_t{2} << 20;
// Address space only: room for a billion nodes.
constexpr std::size_t kReservation = std::size_t{64} << 30;
// The most the pool faults in ahead of its nodes.
constexpr std::size_t kMostAhead = std::size_t{16} << 20;

std::atomic<unsigned> faultHelpers{0};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

struct FreeSlot {
    FreeSlot* next;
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
        unsigned helpers = faultHelpers.load(std::memory_order_relaxed);
        if (helpers != 0) {
            // As much again as is taken so far: a small tree takes little more.
            std::size_t ahead = std::min(std::max(handedOut, kChunk), kMostAhead);
            if (PrepareBlock(start, needed + ahead, helpers) < needed && GrowBlock(start, needed) == 0) return nullptr;
        } else if (GrowBlock(start, needed) == 0) {
            return nullptr;
        }
        char* chunk = start + handedOut;
        handedOut += kChunk;
        return chunk;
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

struct ThreadSlots {
    FreeSlot* free = nullptr;
    char* at = nullptr;
    char* end = nullptr;
};

thread_local ThreadSlots mine;

}  // namespace

void* acquire(std::size_t size) {
    if (!kPooled || size > kSlot) return ::operator new(size);
    if (mine.free != nullptr) {
        FreeSlot* slot = mine.free;
        mine.free = slot->next;
        return slot;
    }
    if (mine.at == mine.end) {
        char* chunk = block().takeChunk();
        if (chunk == nullptr) return ::operator new(size);
        mine.at = chunk;
        mine.end = chunk + kChunk;
    }
    void* slot = mine.at;
    mine.at += kSlot;
    return slot;
}

void setFaultHelpers(unsigned helpers) { faultHelpers.store(helpers, std::memory_order_relaxed); }

void release(void* slot) noexcept {
    if (slot == nullptr) return;
    if (!kPooled || !block().holds(slot)) {
        ::operator delete(slot);
        return;
    }
    auto* f = static_cast<FreeSlot*>(slot);
    f->next = mine.free;
    mine.free = f;
}

}  // namespace node_pool
