// Threads over pthreads, on stacks mapped with mmap.
//
// Memory for a stack comes straight from mmap rather than from the C library,
// whose thread stacks are cached and freed in an order of its own; on join the
// range is unmapped at once.
#include "platform/threads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kStack = std::size_t{1} << 20;
constexpr std::size_t kGuard = 4096;

}  // namespace

struct Thread::Running {
    std::function<void()> body;
    pthread_t thread{};
    void* stack = nullptr;
    std::size_t stackBytes = 0;
};

Thread::Thread() = default;
Thread::~Thread() { join(); }
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        running_ = std::move(other.running_);
    }
    return *this;
}

bool Thread::start(std::function<void()> body, std::size_t stackBytes) noexcept {
    if (running_ != nullptr || !body) return false;
    const std::size_t page = 4096;
    const std::size_t size = std::max(kStack, (stackBytes + page - 1) / page * page);
    std::unique_ptr<Running> r;
    try {
        r = std::make_unique<Running>();
        r->body = std::move(body);
    } catch (...) {
        return false;
    }
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return false;
    // The lowest page stays unmapped: an overflow faults instead of writing
    // over something else.
    mprotect(stack, kGuard, PROT_NONE);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        munmap(stack, size);
        return false;
    }
    pthread_attr_setstack(&attr, stack, size);
    int started = pthread_create(&r->thread, &attr, [](void* p) -> void* {
        static_cast<Running*>(p)->body();
        return nullptr;
    }, r.get());
    pthread_attr_destroy(&attr);
    if (started != 0) {
        munmap(stack, size);
        return false;
    }
    r->stack = stack;
    r->stackBytes = size;
    running_ = std::move(r);
    return true;
}

void Thread::join() noexcept {
    if (running_ == nullptr) return;
    pthread_join(running_->thread, nullptr);
    munmap(running_->stack, running_->stackBytes);
    running_.reset();
}

bool Thread::joinable() const noexcept { return running_ != nullptr; }

bool CanStartThreads(unsigned count) {
    // Each waits on `go` so that all of them exist at the same time.
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
    std::vector<Thread> started(count);
    bool all = true;
    for (Thread& t : started) {
        all = t.start([&] {
            std::unique_lock<std::mutex> hold(lock);
            released.wait(hold, [&] { return go; });
        });
        if (!all) break;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        go = true;
    }
    released.notify_all();
    for (Thread& t : started) t.join();
    return all;
}

unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t ThreadStorageReads() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return usage.ru_inblock > 0 ? static_cast<std::uint64_t>(usage.ru_inblock) : 0;
}
