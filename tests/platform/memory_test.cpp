// The growing block: opened in steps, never moved, bounded by its reservation;
// a thread's own heap in large pages.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(GrowingBlock, GrowsInPlaceUpToItsReservation) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    void* block = ReserveGrowingBlock(8 * mib);
    ASSERT_NE(block, nullptr);
    std::size_t usable = GrowBlock(block, 100);
    ASSERT_GE(usable, 100u);
    std::memset(block, 0x5A, 100);
    ASSERT_GE(GrowBlock(block, 5 * mib), 5 * mib);
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0x5A);
    bytes[5 * mib - 1] = 1;                  // the whole grown range is writable
    EXPECT_EQ(GrowBlock(block, 9 * mib), 0u);  // beyond the reservation
    EXPECT_EQ(bytes[5 * mib - 1], 1);        // and nothing was lost by the refusal
    ReleaseGrowingBlock(block);
}

TEST(GrowingBlock, RefusesWhatItCantGive) {
    EXPECT_EQ(ReserveGrowingBlock(0), nullptr);
    EXPECT_EQ(ReserveGrowingBlock(~std::size_t{0}), nullptr);
    int notABlock = 0;
    EXPECT_EQ(GrowBlock(&notABlock, 1), 0u);
    ReleaseGrowingBlock(&notABlock);  // not one of ours: left alone
    EXPECT_EQ(notABlock, 0);
}

// Helpers fault the range in while the caller writes it; the block may be
// written at once and released while they are still at work.
TEST(GrowingBlock, PreparedRangeIsUsableAtOnce) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    for (unsigned helpers : {0u, 1u, 4u}) {
        SCOPED_TRACE(helpers);
        void* block = ReserveGrowingBlock(256 * mib);
        ASSERT_NE(block, nullptr);
        SetPrefaultThreads(0);
        ASSERT_GE(PrepareBlock(block, 100), 100u);
        std::memset(block, 0x33, 100);
        SetPrefaultThreads(helpers);
        ASSERT_GE(PrepareBlock(block, 64 * mib), 64 * mib);
        auto* bytes = static_cast<unsigned char*>(block);
        for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0x33);
        for (std::size_t at = 100; at < 64 * mib; at += 4096) bytes[at] = 7;
        EXPECT_EQ(bytes[64 * mib - 4096 + 100], 7);
        EXPECT_GE(GrowBlock(block, 64 * mib), 64 * mib);  // already there
        EXPECT_EQ(PrepareBlock(block, 257 * mib), 0u);
        ReleaseGrowingBlock(block);
    }
    // Released before the helpers could be done with it.
    void* block = ReserveGrowingBlock(512 * mib);
    ASSERT_NE(block, nullptr);
    SetPrefaultThreads(4);
    ASSERT_GE(PrepareBlock(block, 512 * mib), 512 * mib);
    ReleaseGrowingBlock(block);
    int notABlock = 0;
    EXPECT_EQ(PrepareBlock(&notABlock, 1), 0u);
    SetPrefaultThreads(0);
}

// The flags the system keeps for the mapping holding `p` ("hg": large pages
// asked for), or "" when none is found.
std::string mappingFlags(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return "";
}

// The hint reaches the heap the thread's later blocks come from, whatever
// the C library's bookkeeping: the picture's drawers depend on it.
TEST(ThreadHeap, LargePagesAreAskedForTheCallingThreadsOwnHeap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps its own heaps";
#endif
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0) GTEST_SKIP() << "no large pages here";
    std::string flags, before;
    std::thread([&] {
        void* first = std::malloc(64);
        before = mappingFlags(first);
        AskLargePagesForThisThreadsHeap();
        void* later = std::malloc(100000);
        flags = mappingFlags(later);
        std::free(later);
        std::free(first);
    }).join();
    ASSERT_NE(flags, "") << "no mapping holds the thread's block";
    EXPECT_EQ(before.find(" hg "), std::string::npos) << before;
    EXPECT_NE(flags.find(" hg "), std::string::npos) << flags;
}

}  // namespace
