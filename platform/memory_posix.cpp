// Growing blocks over anonymous mappings: the whole reservation is mapped
// without access at first, and opened in steps as the block grows, so the
// block keeps its address and nothing is ever copied or remapped.
//
// PrepareBlock hands the faulting of an opened range to helper threads, which
// take it one step at a time, the earliest first. Blocks don't ask for huge
// pages: where the host takes freed memory back, a huge page often comes from
// memory it has to hand out again, and clearing it then costs several times
// what small pages cost.
#include "platform/memory.h"

#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>
#include <mutex>
#include <memory>
#include <sys/mman.h>
#include <malloc.h>
#include <sys/resource.h>

namespace {

// Each step opens this much more of a block: at most this much memory is
// taken beyond the records of a list.
constexpr std::size_t kStep = std::size_t{2} << 20;

struct Reservation {
    std::size_t reserved;  // bytes of address space
    std::size_t usable;    // bytes opened so far, a multiple of kStep
    // Range still to be faulted in by helpers: [faultFrom, faultTo).
    std::size_t faultFrom = 0;
    std::size_t faultTo = 0;
    unsigned busy = 0;  // helpers faulting a step of it right now
};

struct State {
    std::mutex lock;
    std::condition_variable idle;  // a helper finished a step
    std::map<std::uintptr_t, Reservation> reservations;
    unsigned helpers = 0;  // helper threads running
    // Every helper started, with whether it has finished; finished ones are
    // joined when new ones start.
    struct Helper {
        Thread thread;
        std::atomic<bool> finished{false};
    };
    std::vector<std::unique_ptr<Helper>> started;
};

std::atomic<unsigned> prefaultThreads{0};

State& state() {
    static auto* s = new State;  // lives to the end, as helpers still running may
    return *s;
}

std::size_t roundUp(std::size_t n) { return (n + kStep - 1) / kStep * kStep; }

void populate(char* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // Far cheaper than one page fault per page as records arrive. Only a
    // hint: kernels without it fault pages as usual.
    madvise(start, bytes, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

// Asks for the range to be backed by large pages (2 MB on x86-64) where the
// system has them: a fault then fills 512 small pages at once, and the exit,
// which gives back hundreds of megabytes, costs a tenth as much (measured:
// 700 MB given back in 11-14 ms against 113-139 ms). Only a hint.
void askLargePages(void* start, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    madvise(start, bytes, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

// The block with faulting left whose range is the least advanced, in
// proportion to its length, so that blocks written side by side fill side by
// side. Null when nothing is left. Called under the lock.
std::map<std::uintptr_t, Reservation>::iterator nextToFault(State& s) {
    auto best = s.reservations.end();
    double bestDone = 2;
    for (auto it = s.reservations.begin(); it != s.reservations.end(); ++it) {
        const Reservation& r = it->second;
        if (r.faultFrom >= r.faultTo) continue;
        double done = static_cast<double>(r.faultFrom) / static_cast<double>(r.faultTo);
        if (done < bestDone) {
            bestDone = done;
            best = it;
        }
    }
    return best;
}

// A helper: faults steps in until none is left, then ends.
void helper(std::atomic<bool>& finished) {
    State& s = state();
    std::unique_lock guard(s.lock);
    for (;;) {
        auto it = nextToFault(s);
        if (it == s.reservations.end()) break;
        Reservation& r = it->second;
        char* start = reinterpret_cast<char*>(it->first) + r.faultFrom;
        r.faultFrom += kStep;
        ++r.busy;
        guard.unlock();
        populate(start, kStep);
        guard.lock();
        // The map node stays put while busy: ReleaseGrowingBlock waits for it.
        --r.busy;
        s.idle.notify_all();
    }
    --s.helpers;
    finished.store(true, std::memory_order_release);
}

// Starts helpers until `wanted` run; under the lock. Helpers that have ended
// are joined first (each is past its last use of the lock, or about to be).
void startHelpers(State& s, unsigned wanted) {
    std::erase_if(s.started, [](const std::unique_ptr<State::Helper>& h) {
        if (!h->finished.load(std::memory_order_acquire)) return false;
        h->thread.join();
        return true;
    });
    while (s.helpers < wanted) {
        auto h = std::make_unique<State::Helper>();
        std::atomic<bool>& finished = h->finished;
        if (!h->thread.start([&finished] { helper(finished); })) break;
        s.started.push_back(std::move(h));
        ++s.helpers;
    }
}

// Opens the block of `found` up to `bytes`; the usable size, or 0. Under the lock.
std::size_t open(std::map<std::uintptr_t, Reservation>::iterator found, std::size_t bytes, bool fault) {
    Reservation& r = found->second;
    if (bytes <= r.usable) return r.usable;
    if (bytes > r.reserved) return 0;
    std::size_t wanted = roundUp(bytes);
    char* start = reinterpret_cast<char*>(found->first) + r.usable;
    if (mprotect(start, wanted - r.usable, PROT_READ | PROT_WRITE) != 0) return 0;
    if (fault) populate(start, wanted - r.usable);
    r.usable = wanted;
    return r.usable;
}

}  // namespace

void* ReserveGrowingBlock(std::size_t maxBytes) {
    if (maxBytes == 0 || maxBytes > (std::size_t{1} << 46)) return nullptr;
    std::size_t size = roundUp(maxBytes);
    void* block = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    askLargePages(block, size);
    State& s = state();
    std::lock_guard guard(s.lock);
    s.reservations[reinterpret_cast<std::uintptr_t>(block)] = Reservation{size, 0};
    return block;
}

std::size_t GrowBlock(void* block, std::size_t bytes) {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.reservations.find(reinterpret_cast<std::uintptr_t>(block));
    if (found == s.reservations.end()) return 0;
    return open(found, bytes, true);
}

std::size_t PrepareBlock(void* block, std::size_t bytes) {
    unsigned helpers = prefaultThreads.load(std::memory_order_relaxed);
    State& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.reservations.find(reinterpret_cast<std::uintptr_t>(block));
    if (found == s.reservations.end()) return 0;
    Reservation& r = found->second;
    std::size_t from = r.usable;
    std::size_t usable = open(found, bytes, helpers == 0);
    if (usable == 0 || helpers == 0 || usable == from) return usable;
    if (r.faultFrom >= r.faultTo) r.faultFrom = from;
    r.faultTo = usable;
    startHelpers(s, helpers);
    return usable;
}

void ReleaseGrowingBlock(void* block) {
    State& s = state();
    std::unique_lock guard(s.lock);
    auto found = s.reservations.find(reinterpret_cast<std::uintptr_t>(block));
    if (found == s.reservations.end()) return;
    // No helper may start on it again, and none may still be on it.
    found->second.faultTo = found->second.faultFrom;
    s.idle.wait(guard, [&] { return found->second.busy == 0; });
    munmap(block, found->second.reserved);
    s.reservations.erase(found);
}

void SetPrefaultThreads(unsigned threads) { prefaultThreads.store(threads, std::memory_order_relaxed); }

unsigned GetPrefaultThreads() { return prefaultThreads.load(std::memory_order_relaxed); }

void* MapMemory(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    askLargePages(p, bytes);
    return p;
}

void UnmapMemory(void* block, std::size_t bytes) { munmap(block, bytes); }

void RetireMemory(void* block, std::size_t bytes) {
    mmap(block, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

bool AddressSpaceLimited() {
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

void ShareOneHeap() { mallopt(M_ARENA_MAX, 1); }

// Setting the bound also stops the library from moving it, and its heaps'
// trimming bound with it.
void MapLargeAllocations() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

void PadHeaps(std::size_t bytes) {
    mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(bytes, std::numeric_limits<int>::max())));
}

// The C library keeps the heap of a thread other than the first in a
// reservation of this size aligned on it, grown in place.
constexpr std::uintptr_t kThreadHeapReservation = std::uintptr_t{64} << 20;

void AskLargePagesForThisThreadsHeap() {
    // The first allocation of a thread makes its heap; a block of it tells
    // where that heap lies.
    void* probe = std::malloc(1);
    if (probe == nullptr) return;
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(probe) & ~(kThreadHeapReservation - 1);
    std::free(probe);
    askLargePages(reinterpret_cast<void*>(start), kThreadHeapReservation);
}
