#include "tree/NodePool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Held {
    unsigned char* at;
    std::size_t size;
    unsigned char mark;
};

bool intact(const Held& h) {
    for (std::size_t i = 0; i < h.size; ++i)
        if (h.at[i] != h.mark) return false;
    return true;
}

Held take(std::size_t size, unsigned char mark) {
    auto* at = static_cast<unsigned char*>(node_pool::acquire(size));
    std::memset(at, mark, size);
    return {at, size, mark};
}

// Blocks of every size, past several chunks, with half of them given back and
// taken again along the way: no two live blocks may share a byte, whatever
// size each was taken and given back with.
TEST(NodePool, BlocksOfAllSizesNeverOverlap) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> size(1, node_pool::kLargest + 64);
    std::vector<Held> held;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 12000; ++i) {
            held.push_back(take(size(random), static_cast<unsigned char>(held.size() % 251 + 1)));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(held.back().at) % alignof(std::max_align_t), 0u);
        }
        for (std::size_t i = round % 2; i < held.size(); i += 2) {
            node_pool::release(held[i].at, held[i].size);
            held[i] = take(size(random), held[i].mark);
        }
    }
    for (const Held& h : held) ASSERT_TRUE(intact(h));
    for (const Held& h : held) node_pool::release(h.at, h.size);
}

// A block may be given back on another thread than the one that took it, and
// blocks outlive the thread that took them.
TEST(NodePool, BlocksCrossThreads) {
    std::vector<Held> fromThread;
    std::thread([&] {
        for (int i = 0; i < 1000; ++i) fromThread.push_back(take(64, 0x5a));
    }).join();
    std::vector<Held> mine;
    for (int i = 0; i < 1000; ++i) mine.push_back(take(64, 0xa5));
    for (const Held& h : fromThread) ASSERT_TRUE(intact(h));
    std::thread([&] {
        for (const Held& h : mine) node_pool::release(h.at, h.size);
    }).join();
    for (const Held& h : fromThread) node_pool::release(h.at, h.size);
}

// Blocks given back on a thread that takes none (as a tree freed by the
// thread that disposes of it) are taken again by other threads, once enough
// of them are given back or the giving thread ends, before any new memory:
// a tree scanned again and again takes no more room than two.
TEST(NodePool, BlocksGivenBackAreTakenByOtherThreads) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizer builds take every block from the free store, where the sanitizer sees it";
#endif
    constexpr int kBlocks = 50000;
    std::vector<Held> first;
    std::thread([&] {
        for (int i = 0; i < kBlocks; ++i) first.push_back(take(48, 0x11));
    }).join();
    std::set<unsigned char*> given;
    for (const Held& h : first) given.insert(h.at);
    for (const bool whileRunning : {true, false}) {
        SCOPED_TRACE(whileRunning ? "given back by a thread still running" : "given back by a thread that ended");
        std::mutex lock;
        std::condition_variable cv;
        bool released = false, taken = false;
        // The giving thread stays until the others are done when whileRunning.
        std::thread giver([&] {
            for (const Held& h : first) node_pool::release(h.at, h.size);
            std::unique_lock<std::mutex> hold(lock);
            released = true;
            cv.notify_all();
            if (whileRunning) cv.wait(hold, [&] { return taken; });
        });
        {
            std::unique_lock<std::mutex> hold(lock);
            cv.wait(hold, [&] { return released; });
        }
        if (!whileRunning) giver.join();
        std::vector<Held> again;
        std::thread([&] {
            for (int i = 0; i < kBlocks; ++i) again.push_back(take(48, 0x22));
        }).join();
        std::size_t reused = 0;
        for (const Held& h : again) reused += given.count(h.at);
        // All but the last part batch of the running giver's list.
        EXPECT_GE(reused, static_cast<std::size_t>(kBlocks) - (whileRunning ? 4096u : 0u));
        {
            std::lock_guard<std::mutex> hold(lock);
            taken = true;
        }
        cv.notify_all();
        if (giver.joinable()) giver.join();
        first = std::move(again);
        given.clear();
        for (const Held& h : first) given.insert(h.at);
    }
    for (const Held& h : first) ASSERT_TRUE(intact(h));
    for (const Held& h : first) node_pool::release(h.at, h.size);
}

}  // namespace
