/*
 * Hands out task numbers from a shared atomic counter to the calling thread and its helpers. run
 * publishes a round under the lock, wakes the helpers, works as number 0, then waits until every
 * helper has checked out. Rounds share one set of fields, so they must not overlap.
 */
#include "scene/Crew.h"

#include <new>

Crew::Crew(unsigned size) {
    if (size < 2) return;
    helpers_.reserve(size - 1);
    try {
        for (unsigned i = 1; i < size; ++i) {
            auto thread = std::make_unique<Thread>();
            unsigned worker = i;
            // Stopping at the first failure keeps worker numbers gapless: with size 4 and the
            // second start failing, size() is 2.
            if (!thread->start([this, worker] { help(worker); })) break;
            helpers_.push_back(std::move(thread));  // room reserved: never throws
        }
    } catch (const std::bad_alloc&) {
        // The helpers started wait for a round: end them before going.
        end();
        throw;
    }
}

Crew::~Crew() { end(); }

void Crew::end() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    for (auto& thread : helpers_) thread->join();
    helpers_.clear();
}

void Crew::work(unsigned worker) {
    for (;;) {
        if (failed_.load(std::memory_order_relaxed)) return;
        std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) return;
        try {
            (*task_)(i, worker);
        } catch (const std::bad_alloc&) {
            failed_.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

void Crew::help(unsigned worker) {
    std::uint64_t seen = 0;
    std::unique_lock guard(lock_);
    for (;;) {
        // Comparing round numbers lets a helper that comes after the notify still join, and none
        // join twice.
        wake_.wait(guard, [&] { return ending_ || round_ != seen; });
        if (ending_) return;
        seen = round_;
        guard.unlock();
        work(worker);
        guard.lock();
        if (--busy_ == 0) done_.notify_one();
    }
}

void Crew::run(std::size_t count, const Task& task) {
    if (count == 0) return;
    {
        std::lock_guard guard(lock_);
        task_ = &task;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        failed_.store(false, std::memory_order_relaxed);
        // Counts even helpers that wake too late for a task, so none can touch `task` after run
        // returns.
        busy_ = static_cast<unsigned>(helpers_.size());
        ++round_;
    }
    wake_.notify_all();
    work(0);
    {
        std::unique_lock guard(lock_);
        done_.wait(guard, [&] { return busy_ == 0; });
        task_ = nullptr;
    }
    if (failed_.load(std::memory_order_relaxed)) throw std::bad_alloc();
}
