// Thread facility: threads of the program's own, and how many processors the
// process may run on. The scan's readers, the layouts' second thread and the
// memory facility's fault helpers all start their threads here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// One thread running one body. Its stack is mapped apart from the C heap, with
// an unmapped guard page below it, and given back when the thread is joined:
// threads started and ended by the thousand leave no holes in the address
// space. Owned by whoever holds the object; destroying it joins the thread.
class Thread {
public:
    Thread();
    ~Thread();
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `body` on a new thread, whose stack holds at least `stackBytes`
    // (never less than a megabyte). Returns false, with nothing started and
    // `body` dropped, when the system can't start one (out of threads or
    // memory, or this object already runs one): the caller then does the work
    // itself. Never throws.
    bool start(std::function<void()> body, std::size_t stackBytes = 0) noexcept;

    // Waits until the body has returned and gives back the thread's stack.
    // Does nothing when no thread was started.
    void join() noexcept;

    // True from a successful start until join.
    bool joinable() const noexcept;

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

// Whether `count` more threads can run at once now: starts that many, each
// waiting for the others, then ends and joins them all. False when the system
// refuses one (a user's process limit, no memory for stacks).
bool CanStartThreads(unsigned count);

// The processors the calling process may run on (its affinity mask), at least 1.
unsigned ProcessorCount();

// How many blocks the calling thread has read from storage so far: each one a
// read it waited for because the page cache did not hold it. Only grows; 0
// where the system does not count them.
std::uint64_t ThreadStorageReads();
