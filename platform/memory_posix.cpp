// Growing blocks over anonymous mappings: the whole reservation is mapped
// without access at first, and opened in steps as the block grows, so the
// block keeps its address and nothing is ever copied or remapped.
#include "platform/memory.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <sys/mman.h>

namespace {

// Each step opens this much more of a block: at most this much memory is
// taken beyond the records of a list.
constexpr std::size_t kStep = std::size_t{2} << 20;

struct Reservation {
    std::size_t reserved;  // bytes of address space
    std::size_t usable;    // bytes opened so far, a multiple of kStep
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::map<std::uintptr_t, Reservation>& reservations() {
    static auto* all = new std::map<std::uintptr_t, Reservation>;  // lives to the end
    return *all;
}

std::size_t roundUp(std::size_t n) { return (n + kStep - 1) / kStep * kStep; }

}  // namespace

void* ReserveGrowingBlock(std::size_t maxBytes) {
    if (maxBytes == 0 || maxBytes > (std::size_t{1} << 46)) return nullptr;
    std::size_t size = roundUp(maxBytes);
    void* block = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    std::lock_guard<std::mutex> guard(lock());
    reservations()[reinterpret_cast<std::uintptr_t>(block)] = Reservation{size, 0};
    return block;
}

std::size_t GrowBlock(void* block, std::size_t bytes) {
    std::lock_guard<std::mutex> guard(lock());
    auto found = reservations().find(reinterpret_cast<std::uintptr_t>(block));
    if (found == reservations().end()) return 0;
    Reservation& r = found->second;
    if (bytes <= r.usable) return r.usable;
    if (bytes > r.reserved) return 0;
    std::size_t wanted = roundUp(bytes);
    char* start = static_cast<char*>(block) + r.usable;
    if (mprotect(start, wanted - r.usable, PROT_READ | PROT_WRITE) != 0) return 0;
#ifdef MADV_POPULATE_WRITE
    // Fault the step in at once: far cheaper than one page fault per page as
    // records arrive. Only a hint; kernels without it fault pages as usual.
    madvise(start, wanted - r.usable, MADV_POPULATE_WRITE);
#endif  // a hint: fewer, larger page faults
    r.usable = wanted;
    return r.usable;
}

void ReleaseGrowingBlock(void* block) {
    std::lock_guard<std::mutex> guard(lock());
    auto found = reservations().find(reinterpret_cast<std::uintptr_t>(block));
    if (found == reservations().end()) return;
    munmap(block, found->second.reserved);
    reservations().erase(found);
}
