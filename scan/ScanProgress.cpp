/*
 * One mutex guards the path and the end flag, which the scanning thread writes and readers
 * consult.
 */
#include "scan/ScanProgress.h"

#include <algorithm>
#include <cstring>

void ScanProgress::setPath(const char* path, std::size_t length) {
    std::lock_guard lock(mutex_);
    path_.assign(path, length);
    // The request is spent here, so each requestPath costs one path copy.
    pathWanted_.store(false, std::memory_order_relaxed);
}

void ScanProgress::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    ended_.notify_all();
}

std::size_t ScanProgress::copyPath(char* out, std::size_t capacity) const {
    std::lock_guard lock(mutex_);
    std::size_t n = std::min(path_.size(), capacity - 1);
    // Copies the tail: with capacity 4, "/a/bc" gives "/bc".
    std::memcpy(out, path_.data() + path_.size() - n, n);
    out[n] = '\0';
    return path_.size();
}

bool ScanProgress::waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a finish that came before the wait.
    return ended_.wait_for(lock, timeout, [this] { return finished_; });
}
