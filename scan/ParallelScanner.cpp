// The parallel scanner: a pool of readers lists and weighs the whole tree
// ahead, while the calling thread builds the nodes depth first from what they
// read, directory record by directory record.
//
// Every directory is one task: open it relative to the nearest of its
// ancestors still open (a directory whose subdirectories are to be read stays
// open for them, among a bounded number kept), one name at a time and never
// through a link; test its file system when it lies on another device than
// its parent, read its names into the reader's arena, weigh its entries with one fstatat each and queue its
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
    // slice at a time, by whichever threads take it from the queue. kFailed:
    // the thread reading it ran out of memory.
    enum : int { kPending, kClaimed, kWeighing, kDone, kFailed };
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
    // Where it lies: its parent's record (null for the root), its name in
    // the parent's names, the index of its entry there and its depth. Its
    // position in the depth-first order of the scan is the index of each
    // ancestor's entry on the way down from the root.
    const SnapDir* parent = nullptr;
    const char* name = nullptr;
    std::uint32_t index = 0;
    std::uint32_t depth = 0;
    // The position's first levels coded so that comparing ranks as numbers
    // orders positions as the scan does (see codeChild); equal ranks need the
    // whole position, found through the parents. How many bytes of the code
    // are used, and whether it ended before them.
    std::uint64_t rank[2] = {0, 0};
    std::uint8_t codeLength = 0;
    bool codeEnded = false;
    // Kept open for the opening of its subdirectories: the descriptor (-1
    // when it never was), written before they are queued, and how many
    // still need it: its subdirectories not yet opened, and the threads
    // opening something below it right now. The last to let go closes it;
    // once none does, the descriptor is no longer valid.
    int keptFd = -1;
    std::atomic<std::size_t> users{0};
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
    // The directories on the way down from the nearest one kept open to the
    // one being opened.
    std::vector<const SnapDir*, ArenaAllocator<const SnapDir*>> way{ArenaAllocator<const SnapDir*>(&arena)};
    // The directories this thread kept open for their subdirectories.
    std::vector<SnapDir*, ArenaAllocator<SnapDir*>> kept{ArenaAllocator<SnapDir*>(&arena)};
    // Directories read since it last looked how many reads it waited for,
    // and how many those were.
    unsigned sinceDiskCheck = 0;
    std::uint64_t storageReads = 0;
};

// Codes the position of `child`, entry `index` of `parent`, from the
// parent's: 16 bytes, read as two big-endian numbers, that order positions as
// their index sequences do. Each level is coded so that the codes sort as the
// indexes: an index below 127 is one byte (index + 1), a larger one three
// bytes from 0x80 up; an index too large for that is 0xFFFFFF and ends the
// code. The code is cut after 16 bytes, and unused bytes stay 0, below every
// code, so a directory comes before its subdirectories. A cut or an end keeps
// the order weak: two positions with different ranks are ordered by them,
// equal ranks say nothing.
void codeChild(const SnapDir& parent, std::uint32_t index, SnapDir& child) {
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(parent.rank[i / 8] >> (56 - 8 * (i % 8)));
    std::size_t at = parent.codeLength;
    bool ended = parent.codeEnded;
    auto put = [&](unsigned v) {
        if (at < sizeof bytes) bytes[at++] = static_cast<unsigned char>(v);
    };
    constexpr std::uint32_t kLargest = (std::uint32_t{1} << 23) - 1;
    if (!ended && at < sizeof bytes) {
        if (index < 127) {
            put(index + 1);
        } else {
            std::uint32_t high = std::min(index - 127, kLargest);
            put(0x80 | (high >> 16));
            put((high >> 8) & 0xFF);
            put(high & 0xFF);
            ended = high == kLargest;
        }
    }
    child.codeLength = static_cast<std::uint8_t>(at);
    child.codeEnded = ended;
    for (int half = 0; half < 2; ++half) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[half * 8 + i];
        child.rank[half] = v;
    }
}

// Whether the position of `x` comes before that of `y` in the depth-first
// order: compared where their ways down from the root part, or, when one
// lies below the other, the one above first. Costs the distance to the
// directory where they part.
bool comesBefore(const SnapDir* x, const SnapDir* y) {
    if (x == y) return false;
    const SnapDir* a = x;
    const SnapDir* b = y;
    while (a->depth > b->depth) a = a->parent;
    while (b->depth > a->depth) b = b->parent;
    if (a == b) return x->depth < y->depth;
    while (a->parent != b->parent) {
        a = a->parent;
        b = b->parent;
    }
    return a->index < b->index;
}

// The path of `d` for messages, made from the path the scan was given and the
// names on the way down.
std::string pathOf(const SnapDir* d, const char* rootPath) {
    std::vector<const SnapDir*> way;
    for (const SnapDir* at = d; at->parent != nullptr; at = at->parent) way.push_back(at);
    std::string path = rootPath;
    for (auto it = way.rbegin(); it != way.rend(); ++it)
        scan_detail::appendEntryPath(path, (*it)->name, std::strlen((*it)->name));
    return path;
}

// The descriptors of directories kept open so that their subdirectories open
// relative to them: the root's for the whole scan, and each other one until
// its last subdirectory is opened, a bounded number at once (past it, a
// directory is not kept: its subdirectories then open from an ancestor).
// Without a lock: a directory's count of users says how long its descriptor
// lives. Out of descriptors, the readers keep fewer; once the building thread
// must read a directory for want of them, none, and the root's goes as soon
// as no one uses it.
class KeptDirectories {
public:
    explicit KeptDirectories(const char* rootPath) : rootPath_(rootPath) {}
    KeptDirectories(const KeptDirectories&) = delete;
    KeptDirectories& operator=(const KeptDirectories&) = delete;

    // Keeps `fd`, open on `d`, for its `subdirectories` (the root's for the
    // whole scan too), or closes it when no more are kept. Returns whether it
    // was kept; the caller then lists `d` among those to close at the end.
    bool keep(SnapDir* d, int fd, std::size_t subdirectories, bool root) {
        if (!root && kept_.fetch_add(1, std::memory_order_relaxed) >= capacity_.load(std::memory_order_relaxed)) {
            kept_.fetch_sub(1, std::memory_order_relaxed);
            CloseDirectory(fd);
            return false;
        }
        d->keptFd = fd;
        d->users.store(subdirectories + (root ? 1 : 0), std::memory_order_release);
        if (root) root_ = d;
        if (d->users.load(std::memory_order_relaxed) == 0) {
            // No subdirectory after all: nothing will let go of it.
            CloseDirectory(fd);
            if (!root) kept_.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        return true;
    }

    // The subdirectory `d` was opened (or tried): it needs its parent no more.
    void opened(const SnapDir* d) {
        auto* parent = const_cast<SnapDir*>(d->parent);
        if (parent != nullptr && parent->keptFd >= 0) letGo(parent);
    }

    // Opens the directory `d` (not the root) without following a link: its
    // entry relative to the nearest ancestor kept open, each directory on the
    // way one name at a time, `way` holding them meanwhile. Returns as
    // OpenSubdirectory does.
    template <typename Way>
    int open(const SnapDir* d, Way& way) {
        way.clear();
        way.push_back(d);
        SnapDir* base = const_cast<SnapDir*>(d->parent);
        while (base != nullptr && !use(base)) {
            way.push_back(base);
            base = const_cast<SnapDir*>(base->parent);
        }
        int fd = -1;
        bool owned = false;
        if (base != nullptr) {
            fd = base->keptFd;
        } else {
            // Nothing on the way is open, the root included: from its path.
            fd = OpenDirectoryPath(rootPath_, true);
            way.pop_back();
            owned = true;
        }
        for (auto it = way.rbegin(); it != way.rend() && fd >= 0; ++it) {
            int next = OpenSubdirectory(fd, (*it)->name);
            int saved = errno;
            if (owned) CloseDirectory(fd);
            errno = saved;
            fd = next;
            owned = true;
        }
        if (base != nullptr) letGo(base);
        return fd;
    }

    // Out of descriptors: keeps half as many from now on; with `none`, none,
    // and lets go of the root's.
    void shrink(bool none) {
        capacity_.store(none ? 0 : capacity_.load(std::memory_order_relaxed) / 2, std::memory_order_relaxed);
        if (none && root_ != nullptr && !rootLetGo_.exchange(true)) letGo(root_);
    }

    // At the end: closes the descriptor of `d`, one that was kept, if some
    // user never let go of it (the scan stopped early).
    static void closeLeft(SnapDir* d) {
        if (d->users.load(std::memory_order_acquire) != 0) CloseDirectory(d->keptFd);
    }

private:
    // Counts this thread as a user of `d` while `d` still has one.
    static bool use(SnapDir* d) {
        std::size_t n = d->users.load(std::memory_order_acquire);
        while (n != 0) {
            if (d->users.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
        }
        return false;
    }

    void letGo(SnapDir* d) {
        if (d->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        CloseDirectory(d->keptFd);
        if (d != root_) kept_.fetch_sub(1, std::memory_order_relaxed);
    }

    static constexpr std::size_t kKept = 128;
    const char* rootPath_;
    SnapDir* root_ = nullptr;
    std::atomic<bool> rootLetGo_{false};
    std::atomic<std::size_t> kept_{0};
    std::atomic<std::size_t> capacity_{kKept};
};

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

// A reader looks at how many reads it waited for after this many directories.
constexpr unsigned kDiskCheckEvery = 4;

class Prescan {
public:
    // `threads` readers from the start, up to `diskReaders` once some wait for
    // the disk (as `storageReads` tells).
    Prescan(const char* path, unsigned threads, unsigned diskReaders, std::uint64_t (*storageReads)(),
            const ScanRules& rules)
        : readers_(diskReaders + 1), step_(std::max(threads, 1u)), storageReads_(storageReads), rules_(rules),
          rootPath_(path), kept_(path) {
        // Not value-initialized: a name buffer is not touched before it is used.
        for (auto& r : readers_) r.reset(new Reader);
        Reader& mine = *readers_[0];
        root_ = new (mine.arena.allocate(sizeof(SnapDir))) SnapDir;
        enqueue(root_);
        outstanding_ = 1;
        workers_.resize(diskReaders);
        limit_.store(diskReaders, std::memory_order_relaxed);
        std::lock_guard hold(growing_);
        startReaders(threads);
    }

    ~Prescan() {
        {
            std::lock_guard hold(growing_);
            grown_ = true;
        }
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& w : workers_) w.join();
        for (auto& r : readers_)
            for (SnapDir* d : r->kept) KeptDirectories::closeLeft(d);
    }

    // The root's record.
    SnapDir* root() const { return root_; }

    // The path of `d`, for messages.
    std::string path(const SnapDir* d) const { return pathOf(d, rootPath_); }

    // Opens the directory `d` as the readers do, for the building thread to
    // read what they could not; once they could not for want of descriptors,
    // the scan keeps no more of them than the root's.
    int open(const SnapDir* d, bool outOfDescriptors) {
        if (outOfDescriptors) kept_.shrink(true);
        if (d == root_) return OpenDirectoryPath(rootPath_, true);
        return kept_.open(d, readers_[0]->way);
    }

    // Waits until `d` is read and weighed: reads it on this thread when no
    // worker has taken it yet, and weighs slices of it where some are left.
    // Throws std::bad_alloc when memory ran out, here or on the worker that
    // read it. Called by the building thread only.
    void ready(SnapDir* d) {
        int state = d->state.load(std::memory_order_acquire);
        if (state == SnapDir::kPending && d->state.compare_exchange_strong(state, SnapDir::kClaimed)) {
            read(*d, *readers_[0], false);
        }
        while ((state = d->state.load(std::memory_order_acquire)) != SnapDir::kDone) {
            if (state == SnapDir::kFailed) throw std::bad_alloc();
            if (state == SnapDir::kWeighing && d->nextSlice.load(std::memory_order_relaxed) < d->slices)
                weigh(*d, *readers_[0], false);
            else
                d->state.wait(state, std::memory_order_acquire);
        }
    }

private:
    // Starts readers until `count` run, or as many as the system gives (with
    // fewer, the building thread reads what is left, and no more are tried).
    // The caller holds growing_.
    void startReaders(unsigned count) {
        unsigned limit = limit_.load(std::memory_order_relaxed);
        for (unsigned i = started_.load(std::memory_order_relaxed); i < std::min(count, limit); ++i) {
            if (!workers_[i].start([this, i] { work(*readers_[i + 1]); })) {
                limit_.store(i, std::memory_order_relaxed);
                return;
            }
            started_.store(i + 1, std::memory_order_relaxed);
        }
    }

    // Every few directories, while more readers may start: when this one
    // waited for the disk since it last looked, starts another batch of
    // them. Never waits for another reader doing the same.
    void watchDisk(Reader& r) {
        if (started_.load(std::memory_order_relaxed) >= limit_.load(std::memory_order_relaxed)) return;
        if (++r.sinceDiskCheck < kDiskCheckEvery) return;
        r.sinceDiskCheck = 0;
        std::uint64_t reads = storageReads_();
        bool waited = reads != r.storageReads;
        r.storageReads = reads;
        if (!waited) return;
        std::unique_lock hold(growing_, std::try_to_lock);
        if (hold.owns_lock() && !grown_) startReaders(started_.load(std::memory_order_relaxed) + step_);
    }

    // Heap order: `a` comes after `b` in the depth-first order of the scan.
    static bool later(const Queued& a, const Queued& b) {
        if (a.rank[0] != b.rank[0]) return a.rank[0] > b.rank[0];
        if (a.rank[1] != b.rank[1]) return a.rank[1] > b.rank[1];
        return comesBefore(b.dir, a.dir);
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
        try {
            for (;;) {
                if (d == nullptr && (d = take()) == nullptr) return;
                int expected = SnapDir::kPending;
                // A directory already taken is finished by the threads on it;
                // one being weighed may have slices left to take.
                if (d->state.compare_exchange_strong(expected, SnapDir::kClaimed)) d = read(*d, reader, true);
                else if (expected == SnapDir::kWeighing) d = weigh(*d, reader, true);
                else d = nullptr;
                watchDisk(reader);
            }
        } catch (const std::bad_alloc&) {
            abandon(d);
        }
    }

    // Out of memory while reading `d` (or taking the next directory): the
    // pool stops, and the building thread, which answers it, learns of it
    // when it comes to `d`. What the other threads are reading they finish.
    void abandon(SnapDir* d) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (d != nullptr && d->state.load(std::memory_order_acquire) != SnapDir::kDone) {
            d->state.store(SnapDir::kFailed, std::memory_order_release);
            d->state.notify_all();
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
        int fd = &d == root_ ? OpenDirectoryPath(rootPath_, true) : kept_.open(&d, r.way);
        if (fd == kOutOfDescriptors && &d != root_) {
            kept_.shrink(false);
            fd = kept_.open(&d, r.way);
        }
        if (&d != root_) kept_.opened(&d);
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
        std::size_t helpers = std::min<std::size_t>(d.slices - 1, started_.load(std::memory_order_relaxed));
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
        r.subdirectories.clear();
        std::uint64_t device = d.device;
        if (listed) {
            d.entries = d.weighed;
            auto** children = static_cast<SnapDir**>(r.arena.allocate(sizeof(SnapDir*) * std::max<std::size_t>(d.count, 1)));
            for (std::size_t i = 0; i < d.count; ++i) {
                const DirectoryEntry& e = d.entries[i];
                children[i] = nullptr;
                if (IsDotEntry(e) || e.attributes != kDirectoryAttribute) continue;
                // What the build will not enter is not read either.
                if (rules_.oneFileSystem && (e.flags & kOtherDevice) != 0) continue;
                if (!rules_.excludes.empty() && rules_.leavesOut(d.names + e.nameOffset)) continue;
                auto* sub = new (r.arena.allocate(sizeof(SnapDir))) SnapDir;
                sub->parent = &d;
                sub->name = d.names + e.nameOffset;
                sub->index = static_cast<std::uint32_t>(i);
                sub->depth = d.depth + 1;
                codeChild(d, sub->index, *sub);
                sub->otherDevice = (e.flags & kOtherDevice) != 0;
                sub->device = device;
                children[i] = sub;
                r.subdirectories.push_back(sub);
            }
            d.children = children;
        }
        // The subdirectories open relative to this one while it is kept.
        if (d.fd >= 0 && (&d == root_ || !r.subdirectories.empty())) {
            if (kept_.keep(&d, d.fd, r.subdirectories.size(), &d == root_)) r.kept.push_back(&d);
        } else {
            CloseDirectory(d.fd);
        }
        d.fd = -1;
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
    // Readers running, and how many may (fewer once the system refused one);
    // a batch is this many more. growing_ is held while readers start, and
    // grown_ set under it once no more may.
    std::atomic<unsigned> started_{0};
    std::atomic<unsigned> limit_{0};
    unsigned step_;
    std::mutex growing_;
    bool grown_ = false;
    std::uint64_t (*storageReads_)();
    const ScanRules& rules_;
    const char* rootPath_;
    KeptDirectories kept_;
    std::vector<Thread> workers_;
};

}  // namespace

ScanReport ParallelScanner::scan(Tree::SNode* root, const std::string& path) {
    ScanReport report;
    scan_detail::AllocatedSizes sizes(rules_.diskUsage);
    scan_detail::HardLinks links;
    Prescan pool(path.c_str(), threads_, diskReaders_, storageReads_, rules_);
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
        if (progress_->pathWanted()) {
            std::string path = pool.path(&entered);
            progress_->setPath(path.data(), path.size());
        }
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
            entryPath = pool.path(&d);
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
                if (sub->error != 0) {
                    std::string path = pool.path(sub);
                    report.noteUnreadable(path.data(), path.size());
                }
                continue;
            }
        }
        // Vanished before it was weighed, or not read for want of a
        // descriptor: this thread walks it and everything below it.
        scan_detail::WalkStart start;
        start.knownDevice = (e.flags & kOtherDevice) == 0;
        start.device = d.device;
        start.seenAsDirectory = sub != nullptr;
        entryPath = pool.path(&d);
        scan_detail::appendEntryPath(entryPath, d.names + e.nameOffset, e.nameLength);
        int parent = pool.open(&d, sub != nullptr);
        if (parent >= 0) {
            walk.walkEntry(child, parent, d.names + e.nameOffset, entryPath, start);
        } else {
            walk.walk(child, entryPath, start);
        }
    }
    if (progress_ != nullptr) progress_->add(entries, bytes);
    return report;
}
