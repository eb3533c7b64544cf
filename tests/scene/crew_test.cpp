// The crew's tasks: each done once, by numbered threads, and memory running
// out in any of them answered on the calling thread.
#include "scene/Crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace {

TEST(Crew, EachTaskRunsOnceOnANumberedThread) {
    for (unsigned size : {1u, 2u, 7u}) {
        Crew crew(size);
        ASSERT_GE(crew.size(), 1u);
        ASSERT_LE(crew.size(), size);
        for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            std::vector<std::atomic<int>> inside(crew.size());
            std::atomic<bool> shared{false};
            crew.run(count, [&](std::size_t task, unsigned worker) {
                ASSERT_LT(worker, crew.size());
                if (inside[worker].fetch_add(1) != 0) shared = true;
                runs[task].fetch_add(1);
                inside[worker].fetch_sub(1);
            });
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
            EXPECT_FALSE(shared) << "two threads ran under one number";
        }
    }
}

// Set when the failure of a task has been answered: the exception's
// destructor runs as the crew's handler for it ends, after the crew has
// noted the failure.
std::atomic<bool> failureAnswered{false};
struct Exhausted : std::bad_alloc {
    ~Exhausted() override { failureAnswered = true; }
};

TEST(Crew, MemoryRunningOutStopsTheRoundAndIsThrownHere) {
    Crew crew(4);
    std::atomic<std::size_t> started{0};
    failureAnswered = false;
    EXPECT_THROW(crew.run(100000,
                          [&](std::size_t task, unsigned) {
                              started.fetch_add(1);
                              if (task == 10) throw Exhausted();
                              // Later tasks wait until the crew has answered
                              // the failure, so that a busy machine holding
                              // up task 10's thread can't let the others run
                              // every task first.
                              while (task > 10 && !failureAnswered) std::this_thread::yield();
                          }),
                 std::bad_alloc);
    EXPECT_LT(started.load(), 100000u) << "tasks went on after the failure";
    // The crew serves the next round as usual.
    std::atomic<std::size_t> ran{0};
    crew.run(50, [&](std::size_t, unsigned) { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), 50u);
}

}  // namespace
