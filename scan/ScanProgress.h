// What a scan tells its caller: how it ended (ScanReport, returned by
// Scanner::scan) and how far it has come while it runs (ScanProgress, counters
// the scanning thread updates and another thread may read). Neither prints
// anything: saying it is the caller's business.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// How a scan ended.
struct ScanReport {
    // The root directory was listed. When it wasn't, rootError is the errno
    // value that stopped it (ENOENT, ENOTDIR, EACCES...), or 0 when the root
    // lies on a kernel pseudo-filesystem and was left alone on purpose.
    bool rootListed = false;
    int rootError = 0;
    // Directories below the root that could not be read: opened but not
    // searched, or not opened for another reason than a kernel
    // pseudo-filesystem. Each stays a leaf of its own size.
    std::size_t unreadable = 0;
    // The first of them in the depth-first order of the tree (the order of
    // its nodes), by the path the scan opened it by; empty when there is none.
    std::string firstUnreadable;

    // Counts the directory `path` as unreadable.
    void noteUnreadable(const char* path, std::size_t length) {
        if (unreadable++ == 0) firstUnreadable.assign(path, length);
    }
};

// How far a running scan has come. The scanning thread (one at a time) adds
// what each directory it enters holds and, when asked, says which directory
// that is; any other thread reads the counters and waits for the end.
// Counters are relaxed atomics written once per directory, so that keeping
// them costs the scan nothing it would notice.
class ScanProgress {
public:
    // The scanning side.

    // Adds `entries` entries weighing `bytes` bytes to the totals. From the
    // scanning thread only: a plain load and store, no locked instruction.
    void add(std::uint64_t entries, std::uint64_t bytes) {
        entries_.store(entries_.load(std::memory_order_relaxed) + entries, std::memory_order_relaxed);
        bytes_.store(bytes_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    }
    // True when a reader asked for the directory being read (requestPath):
    // the scan then calls setPath once, when it enters its next directory.
    bool pathWanted() const { return pathWanted_.load(std::memory_order_relaxed); }
    // The directory now being read, `length` bytes of `path`.
    void setPath(const char* path, std::size_t length);
    // The scan has ended: wakes whoever waits in waitForEnd.
    void finish();

    // The reading side.

    std::uint64_t entries() const { return entries_.load(std::memory_order_relaxed); }
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
    // Asks the scan to say which directory it enters next.
    void requestPath() { pathWanted_.store(true, std::memory_order_relaxed); }
    // Copies the last directory the scan said it was reading into `out`
    // (`capacity` bytes, at least 1), terminated; a path too long for it
    // keeps its last capacity - 1 bytes, which name the directory. Returns the
    // path's whole length (more than was copied when it was cut), 0 when the
    // scan said none yet.
    std::size_t copyPath(char* out, std::size_t capacity) const;
    // Waits until the scan ends or `timeout` has passed; true once it ended.
    bool waitForEnd(std::chrono::milliseconds timeout);

private:
    std::atomic<std::uint64_t> entries_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<bool> pathWanted_{false};
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::string path_;  // under mutex_
    bool finished_ = false;  // under mutex_
};
