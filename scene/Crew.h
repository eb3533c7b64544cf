// A few threads that share out numbered tasks with the thread that made them.
#pragma once

#include "platform/threads.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Up to `size` threads, the calling one among them, each taking the next task
// not yet taken until none is left. Helpers that can't start are done without:
// the calling thread alone then does every task.
class Crew {
public:
    // Body of one task: its number and the number (0 up to size() - 1) of the
    // thread running it; no two threads run with the same number at once.
    using Task = std::function<void(std::size_t task, unsigned worker)>;

    // Starts up to `size` - 1 helpers. Throws std::bad_alloc, with none left
    // running, when there is no memory to keep them.
    explicit Crew(unsigned size);
    // Ends and joins the helpers.
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // The threads that take tasks, the calling one included.
    unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

    // Runs tasks 0 up to `count` - 1 and returns once all have ended. A task
    // that throws std::bad_alloc stops the others from starting new ones; the
    // bad_alloc is thrown here once they have ended.
    void run(std::size_t count, const Task& task);

private:
    void help(unsigned worker);
    void end();
    void work(unsigned worker);

    std::vector<std::unique_ptr<Thread>> helpers_;
    std::mutex lock_;
    std::condition_variable wake_;  // a new round, or the end
    std::condition_variable done_;  // a helper finished its round
    std::uint64_t round_ = 0;
    unsigned busy_ = 0;  // helpers still in the round
    bool ending_ = false;
    const Task* task_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
};
