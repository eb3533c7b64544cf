// The parallel scanner: a pool of readers lists and weighs the whole tree
// ahead, while the calling thread builds the nodes depth first from what they
// read, directory record by directory record.
//
// Every directory is one task: open it by path, test its file system when it
// lies on another device than its parent, read its names into the reader's
// arena, weigh its entries with one fstatat each and queue its
// subdirectories. A directory of more than one slice of entries goes back
// into the queue while it is weighed, so that every free thread takes a slice
// of it. The queue hands out the directory that comes first in the
// depth-first order of the build, so the pool reads ahead in the order the
// build will ask. When the build needs a directory no reader has started yet,
// its own thread reads it; when readers are on it, it weighs slices of it
// too, or waits for it. The few directories the pool leaves (one it had no
// descriptor for, an entry that vanished before it was weighed) are walked on
// the building thread as the sequential scanner walks them. At the end the
// pool stops and the arenas are given back at once.
//
// Each record says why a directory was not listed; the building thread,
// meeting them in the depth-first order of the tree, counts the unreadable
// ones, so that the first it reports is the one the sequential scanner meets
// first.
#include "scan/Scanner.h"

#include "platform/directories.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "scan/DirectoryWalk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// One directory of the tree read ahead; lives in an arena until the scan ends.
struct SnapDir {
    // kWeighing: its names are read and its entries are being weighed, a
    // slice at a time, by whichever threads take it from the queue.
    enum : int { kPending, kClaimed, kWeighing, kDone };
    std::atomic<int> state{kPending};
    bool listed = false;
    // Not read for want of a descriptor: the building thread reads it, and
    // everything below it, itself (it can give back the descriptors it keeps).
    bool unread = false;
    // Why it was not listed: an errno value, or 0 when it was listed or was
    // left alone on purpose (a kernel pseudo-filesystem).
    int error = 0;
    // Lies on another device than its parent (or is the root): its file
    // system must be tested and its device read.
    bool otherDevice = true;
    std::uint64_t device = 0;
    const char* path = nullptr;
    // Position in the depth-first order of the scan: the index of each
    // ancestor's entry on the way down from the root.
    const std::uint32_t* key = nullptr;
    std::uint32_t keyLength = 0;
    // The key's first levels packed so that comparing ranks as numbers orders
    // keys as the scan does (see packKey); equal ranks need the whole key.
    std::uint64_t rank[2] = {0, 0};
    const DirectoryEntry* entries = nullptr;
    std::size_t count = 0;
    const char* names = nullptr;
    // One per entry: the subdirectory's record, or null for an entry that
    // isn't a directory.
    SnapDir* const* children = nullptr;

    // While weighing: the directory open, its entries still being weighed,
    // how many slices they make, the next slice to take and the slices not
    // done yet, and the errno of a stat that found the directory can't be
    // searched (0 while none did).
    int fd = -1;
    DirectoryEntry* weighed = nullptr;
    std::size_t slices = 0;
    std::atomic<std::size_t> nextSlice{0};
    std::atomic<std::size_t> slicesLeft{0};
    std::atomic<int> weighError{0};
};

// Memory of the readers comes straight from the system, never from malloc:
// a thread that calls malloc gets an arena of the C library for good. At the
// end it is given back at once.
void* mapMemory(std::size_t size) {
    void* p = MapMemory(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void retireMemory(void* p, std::size_t size) { RetireMemory(p, size); }

// errno after a failed call, never 0: a failure must not read as a success.
int errorNumber() { return errno != 0 ? errno : EIO; }

// Bump allocation in large mapped chunks, all given back together.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        while (chunks_ != nullptr) {
            Chunk* c = chunks_;
            chunks_ = c->next;
            retireMemory(c, c->size);
        }
    }

    void* allocate(std::size_t n) {
        n = (n + 15) & ~std::size_t{15};
        if (n > left_) {
            std::size_t size = std::max(n + sizeof(Chunk), kChunk);
            size = (size + 4095) & ~std::size_t{4095};
            auto* c = static_cast<Chunk*>(mapMemory(size));
            c->next = chunks_;
            c->size = size;
            chunks_ = c;
            at_ = reinterpret_cast<char*>(c) + sizeof(Chunk);
            left_ = size - sizeof(Chunk);
        }
        void* r = at_;
        at_ += n;
        left_ -= n;
        return r;
    }

    template <typename T>
    T* copy(const T* data, std::size_t count) {
        if (count == 0) return nullptr;
        return static_cast<T*>(std::memcpy(allocate(sizeof(T) * count), data, sizeof(T) * count));
    }

private:
    struct alignas(16) Chunk {
        Chunk* next;
        std::size_t size;
    };
    static constexpr std::size_t kChunk = std::size_t{1} << 20;
    Chunk* chunks_ = nullptr;
    char* at_ = nullptr;
    std::size_t left_ = 0;
};

// Lets a standard container grow in an arena; nothing is freed before the end.
template <typename T>
struct ArenaAllocator {
    using value_type = T;
    Arena* arena;
    explicit ArenaAllocator(Arena* a) : arena(a) {}
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}
    T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T))); }
    void deallocate(T*, std::size_t) {}
    template <typename U>
    bool operator==(const ArenaAllocator<U>& other) const { return arena == other.arena; }
};

// What one thread needs to read directories: its arena and its buffers.
struct Reader {
    Arena arena;
    NameBatch batch;
    std::vector<DirectoryEntry, ArenaAllocator<DirectoryEntry>> entries{ArenaAllocator<DirectoryEntry>(&arena)};
    std::vector<char, ArenaAllocator<char>> names{ArenaAllocator<char>(&arena)};
    std::vector<SnapDir*, ArenaAllocator<SnapDir*>> subdirectories{ArenaAllocator<SnapDir*>(&arena)};
};

// Packs `key` into 16 bytes, read as two big-endian numbers, that order keys
// as their index sequences do. Each level is coded so that the codes sort as
// the indexes: an index below 127 is one byte (index + 1), a larger one three
// bytes from 0x80 up; an index too large for that is 0xFFFFFF and ends the
// code. The code is cut after 16 bytes, and unused bytes stay 0, below every
// code, so a directory comes before its subdirectories. A cut or an end keeps
// the order weak: two keys with different ranks are ordered by them, equal
// ranks say nothing.
void packKey(const std::uint32_t* key, std::uint32_t length, std::uint64_t rank[2]) {
    unsigned char bytes[16] = {};
    std::size_t at = 0;
    auto put = [&](unsigned v) {
        if (at < sizeof bytes) bytes[at++] = static_cast<unsigned char>(v);
    };
    constexpr std::uint32_t kLargest = (std::uint32_t{1} << 23) - 1;
    for (std::uint32_t level = 0; level < length && at < sizeof bytes; ++level) {
        std::uint32_t index = key[level];
        if (index < 127) {
            put(index + 1);
            continue;
        }
        std::uint32_t high = std::min(index - 127, kLargest);
        put(0x80 | (high >> 16));
        put((high >> 8) & 0xFF);
        put(high & 0xFF);
        if (high == kLargest) break;
    }
    for (int half = 0; half < 2; ++half) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[half * 8 + i];
        rank[half] = v;
    }
}

// A directory waiting in the queue, with its rank at hand: the queue's lock
// is held while the heap compares them, so they must not be fetched from
// directory records other threads wrote.
struct Queued {
    std::uint64_t rank[2];
    SnapDir* dir;
};

// A directory with more entries than this is weighed in slices of this many,
// on as many threads as are free: one thread alone would hold up the scan,
// which needs the whole directory before it can go on.
constexpr std::size_t kSlice = 256;

class Prescan {
public:
    Prescan(const char* path, unsigned threads, const ScanRules& rules)
        : readers_(threads + 1), threads_(threads), rules_(rules) {
        for (auto& r : readers_) r = std::make_unique<Reader>();
        Reader& mine = *readers_[0];
        root_ = new (mine.arena.allocate(sizeof(SnapDir))) SnapDir;
        root_->path = mine.arena.copy(path, std::strlen(path) + 1);
        enqueue(root_);
        outstanding_ = 1;
        workers_.resize(threads);
        for (unsigned i = 0; i < threads; ++i) {
            // With fewer workers, the building thread reads what is left.
            if (!workers_[i].start([this, i] { work(*readers_[i + 1]); })) break;
        }
    }

    ~Prescan() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& w : workers_) w.join();
    }

    // The root's record.
    SnapDir* root() const { return root_; }

    // Waits until `d` is read and weighed: reads it on this thread when no
    // worker has taken it yet, and weighs slices of it where some are left.
    // Called by the building thread only.
    void ready(SnapDir* d) {
        int state = d->state.load(std::memory_order_acquire);
        if (state == SnapDir::kPending && d->state.compare_exchange_strong(state, SnapDir::kClaimed)) {
            read(*d, *readers_[0], false);
        }
        while ((state = d->state.load(std::memory_order_acquire)) != SnapDir::kDone) {
            if (state == SnapDir::kWeighing && d->nextSlice.load(std::memory_order_relaxed) < d->slices)
                weigh(*d, *readers_[0], false);
            else
                d->state.wait(state, std::memory_order_acquire);
        }
    }

private:
    // Heap order: `a` comes after `b` in the depth-first order of the scan.
    static bool later(const Queued& a, const Queued& b) {
        if (a.rank[0] != b.rank[0]) return a.rank[0] > b.rank[0];
        if (a.rank[1] != b.rank[1]) return a.rank[1] > b.rank[1];
        const SnapDir* x = a.dir;
        const SnapDir* y = b.dir;
        return std::lexicographical_compare(y->key, y->key + y->keyLength, x->key, x->key + x->keyLength);
    }

    // Queues `d`; the caller holds the lock (or no worker runs yet).
    void enqueue(SnapDir* d) {
        queue_.push_back(Queued{{d->rank[0], d->rank[1]}, d});
        std::push_heap(queue_.begin(), queue_.end(), later);
    }

    // Takes the first directory of the queue, or null when it is empty; the
    // caller holds the lock.
    SnapDir* dequeue() {
        if (queue_.empty()) return nullptr;
        std::pop_heap(queue_.begin(), queue_.end(), later);
        SnapDir* d = queue_.back().dir;
        queue_.pop_back();
        return d;
    }

    // Waits for a directory to read; null once there is none left or the
    // pool stops.
    SnapDir* take() {
        std::unique_lock lock(mutex_);
        ++idle_;
        wake_.wait(lock, [this] { return stop_ || !queue_.empty() || outstanding_ == 0; });
        --idle_;
        return stop_ ? nullptr : dequeue();
    }

    // A worker's loop. The thread that publishes a directory takes its next
    // one under the same lock, so most directories cost one turn of the lock.
    void work(Reader& reader) {
        SnapDir* d = nullptr;
        for (;;) {
            if (d == nullptr && (d = take()) == nullptr) return;
            int expected = SnapDir::kPending;
            // A directory already taken is finished by the threads on it; one
            // being weighed may have slices left to take.
            if (d->state.compare_exchange_strong(expected, SnapDir::kClaimed)) d = read(*d, reader, true);
            else if (expected == SnapDir::kWeighing) d = weigh(*d, reader, true);
            else d = nullptr;
        }
    }

    // Reads the names of the directory `d` claimed by this thread, then weighs
    // its entries: here, or in slices shared with other threads when there
    // are many. The thread that weighs the last slice publishes it. With
    // `takeNext`, returns the directory it took from the queue on publishing
    // (or null).
    SnapDir* read(SnapDir& d, Reader& r, bool takeNext) {
        r.entries.clear();
        r.names.clear();
        std::uint64_t device = d.device;
        bool named = false;
        // Below the root, what the parent saw as a directory may be a link by
        // now: never follow it, so the readers stay inside the tree.
        int fd = OpenDirectoryPath(d.path, &d == root_);
        if (fd >= 0) {
            named = true;
            if (d.otherDevice && IsPseudoFilesystem(fd)) {
                named = false;
            } else if (d.otherDevice && !DirectoryDevice(fd, &device)) {
                named = false;
                d.error = errorNumber();
            }
            if (named) ReadNames(fd, r.batch, r.entries, r.names);
        } else if (fd == kOutOfDescriptors) {
            d.unread = true;
        } else {
            d.error = errorNumber();
        }
        if (!named) {
            CloseDirectory(fd);
            return finish(d, r, false, takeNext);
        }
        d.device = device;
        d.fd = fd;
        d.count = r.entries.size();
        d.weighed = r.arena.copy(r.entries.data(), r.entries.size());
        d.names = r.arena.copy(r.names.data(), r.names.size());
        d.slices = (d.count + kSlice - 1) / kSlice;
        d.slicesLeft.store(d.slices, std::memory_order_relaxed);
        if (d.slices <= 1) {
            bool weighed = WeighEntries(fd, device, d.weighed, d.weighed + d.count, d.names);
            if (!weighed) d.error = errorNumber();
            d.slices = 0;
            return finish(d, r, weighed, takeNext);
        }
        // Offer the other slices to the pool: each copy in the queue lets one
        // more thread join in.
        d.state.store(SnapDir::kWeighing, std::memory_order_release);
        d.state.notify_all();
        std::size_t helpers = std::min<std::size_t>(d.slices - 1, threads_);
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < helpers; ++i) enqueue(&d);
            helpers = std::min(helpers, idle_);
        }
        for (std::size_t i = 0; i < helpers; ++i) wake_.notify_one();
        return weigh(d, r, takeNext);
    }

    // Weighs slices of `d` until none is left to take; the thread that weighs
    // the last one publishes the directory, and returns what it took then as
    // read does.
    SnapDir* weigh(SnapDir& d, Reader& r, bool takeNext) {
        for (;;) {
            std::size_t slice = d.nextSlice.fetch_add(1, std::memory_order_relaxed);
            if (slice >= d.slices) return nullptr;
            DirectoryEntry* first = d.weighed + slice * kSlice;
            DirectoryEntry* last = d.weighed + std::min(d.count, (slice + 1) * kSlice);
            if (!WeighEntries(d.fd, d.device, first, last, d.names))
                d.weighError.store(errorNumber(), std::memory_order_relaxed);
            if (d.slicesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                d.error = d.weighError.load(std::memory_order_relaxed);
                return finish(d, r, d.error == 0, takeNext);
            }
        }
    }

    // Publishes `d`, listed or not, and queues its subdirectories. With
    // `takeNext`, also takes the first directory of the queue and returns it.
    SnapDir* finish(SnapDir& d, Reader& r, bool listed, bool takeNext) {
        CloseDirectory(d.fd);
        d.fd = -1;
        r.subdirectories.clear();
        std::uint64_t device = d.device;
        if (listed) {
            d.entries = d.weighed;
            auto** children = static_cast<SnapDir**>(r.arena.allocate(sizeof(SnapDir*) * std::max<std::size_t>(d.count, 1)));
            std::size_t pathLength = std::strlen(d.path);
            for (std::size_t i = 0; i < d.count; ++i) {
                const DirectoryEntry& e = d.entries[i];
                children[i] = nullptr;
                if (IsDotEntry(e) || e.attributes != kDirectoryAttribute) continue;
                // What the build will not enter is not read either.
                if (rules_.oneFileSystem && (e.flags & kOtherDevice) != 0) continue;
                if (!rules_.excludes.empty() && rules_.leavesOut(d.names + e.nameOffset)) continue;
                // The subdirectory's path: this one's, "/", the name; an empty
                // path (the working directory) gives the bare name.
                const char* name = d.names + e.nameOffset;
                std::size_t nameLength = e.nameLength;
                std::size_t length = pathLength == 0 ? nameLength : pathLength + 1 + nameLength;
                auto* path = static_cast<char*>(r.arena.allocate(length + 1));
                if (pathLength != 0) {
                    std::memcpy(path, d.path, pathLength);
                    path[pathLength] = '/';
                }
                std::memcpy(path + length - nameLength, name, nameLength + 1);
                auto* key = static_cast<std::uint32_t*>(r.arena.allocate(sizeof(std::uint32_t) * (d.keyLength + 1)));
                std::copy(d.key, d.key + d.keyLength, key);
                key[d.keyLength] = static_cast<std::uint32_t>(i);
                auto* sub = new (r.arena.allocate(sizeof(SnapDir))) SnapDir;
                sub->path = path;
                sub->key = key;
                sub->keyLength = d.keyLength + 1;
                packKey(key, sub->keyLength, sub->rank);
                sub->otherDevice = (e.flags & kOtherDevice) != 0;
                sub->device = device;
                children[i] = sub;
                r.subdirectories.push_back(sub);
            }
            d.children = children;
        }
        d.listed = listed;
        d.state.store(SnapDir::kDone, std::memory_order_release);
        d.state.notify_all();
        bool finished = false;
        std::size_t wakeups = 0;
        SnapDir* next = nullptr;
        {
            std::lock_guard lock(mutex_);
            for (SnapDir* sub : r.subdirectories) enqueue(sub);
            outstanding_ += r.subdirectories.size();
            --outstanding_;
            finished = outstanding_ == 0;
            if (takeNext && !stop_) next = dequeue();
            // Wake no more threads than there are directories left for them:
            // the others would only queue up for the lock and sleep again.
            wakeups = std::min(queue_.size(), std::min(r.subdirectories.size(), idle_));
        }
        if (finished) {
            wake_.notify_all();
        } else {
            for (std::size_t i = 0; i < wakeups; ++i) wake_.notify_one();
        }
        return next;
    }

    std::vector<std::unique_ptr<Reader>> readers_;  // [0] is the building thread's
    SnapDir* root_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Directories waiting for a thread, the first in the scan's order on top.
    // Grows in the queue's own arena, under the lock.
    Arena queueArena_;
    std::vector<Queued, ArenaAllocator<Queued>> queue_{ArenaAllocator<Queued>(&queueArena_)};
    std::size_t outstanding_ = 0;  // directories queued or being read
    std::size_t idle_ = 0;         // workers waiting for a directory
    bool stop_ = false;
    unsigned threads_;
    const ScanRules& rules_;
    std::vector<Thread> workers_;
};

}  // namespace

ScanReport ParallelScanner::scan(Tree::SNode* root, const std::string& path) {
    ScanReport report;
    scan_detail::AllocatedSizes sizes(rules_.diskUsage);
    scan_detail::HardLinks links;
    Prescan pool(path.c_str(), threads_, rules_);
    // For the directories the pool leaves to this thread.
    scan_detail::DirectoryWalk walk(true, report, progress_);
    walk.setRules(&rules_, &links);
    std::string entryPath;
    SnapDir* top = pool.root();
    pool.ready(top);
    if (top->unread) {
        scan_detail::WalkStart start;
        start.followLink = true;
        start.scanRoot = true;
        walk.walk(root, path, start);
        return report;
    }
    report.rootListed = top->listed;
    report.rootError = top->error;
    if (!top->listed) return report;
    // Made into nodes since they were last added to the progress.
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    auto publish = [&](const SnapDir& entered) {
        if (progress_ == nullptr) return;
        progress_->add(entries, bytes);
        entries = 0;
        bytes = 0;
        if (progress_->pathWanted()) progress_->setPath(entered.path, std::strlen(entered.path));
    };
    publish(*top);
    // The directories on the way down, each with the index of its next entry.
    struct Level {
        Tree::SNode* node;
        const SnapDir* dir;
        std::size_t next;
    };
    std::vector<Level> levels{{root, top, 0}};
    while (!levels.empty()) {
        Level& l = levels.back();
        const SnapDir& d = *l.dir;
        if (l.next == d.count) {
            levels.pop_back();
            continue;
        }
        std::size_t i = l.next++;
        const DirectoryEntry& e = d.entries[i];
        if (IsDotEntry(e)) continue;
        if (!rules_.excludes.empty() && rules_.leavesOut(d.names + e.nameOffset)) continue;
        Tree::SNode* child = scan_detail::addEntryChild(l.node, e, d.names);
        ++entries;
        bytes += e.size;
        if (rules_.diskUsage && (e.flags & kSeveralLinks) != 0) {
            entryPath.assign(d.path);
            scan_detail::appendEntryPath(entryPath, d.names + e.nameOffset, e.nameLength);
            links.weighOnce(child, e, entryPath.c_str());
        }
        if (!scan_detail::entersInto(rules_, e)) continue;
        SnapDir* sub = d.children[i];
        if (sub != nullptr) {
            pool.ready(sub);
            if (sub->listed) {
                publish(*sub);
                levels.push_back({child, sub, 0});
                continue;
            }
            // Can't be listed, or left alone: a leaf.
            if (!sub->unread) {
                if (sub->error != 0) report.noteUnreadable(sub->path, std::strlen(sub->path));
                continue;
            }
        }
        // Vanished before it was weighed, or not read for want of a
        // descriptor: this thread walks it and everything below it.
        scan_detail::WalkStart start;
        start.knownDevice = (e.flags & kOtherDevice) == 0;
        start.device = d.device;
        start.seenAsDirectory = sub != nullptr;
        entryPath.assign(d.path);
        scan_detail::appendEntryPath(entryPath, d.names + e.nameOffset, e.nameLength);
        walk.walk(child, entryPath, start);
    }
    if (progress_ != nullptr) progress_->add(entries, bytes);
    return report;
}
