// The export walk. Every directory is one task: open it by path, read its
// names and lstat each entry relative to it. A pool of threads takes the
// tasks, the first in the tree's depth-first order first; the calling thread
// goes through the tree in that order, waiting for each directory when it
// gets there. For the file, each task also writes its directory's part of
// the file into a text of its own, leaving a hole where each subdirectory's
// text goes, and the calling thread writes the texts out, filling each hole
// with the subdirectory's text as it goes; for a visitor, the calling thread
// hands it the entries. With one thread, the calling thread lists each
// directory when it needs it.
#include "exchange/Export.h"

#include "exchange/Import.h"
#include "exchange/JsonText.h"
#include "platform/directories.h"
#include "platform/threads.h"
#include "platform/wholefiles.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#ifndef ARBO_VERSION
#error "ARBO_VERSION must be defined by the build (the project's version)"
#endif

namespace exchange {

namespace {

// What the listing of a directory found of one of its entries.
struct Item {
    enum Kind : std::uint8_t {
        kLeaf,      // weighed, not a directory
        kVanished,  // listed, gone before it was weighed: a name without sizes
        kOtherFs,   // a directory on another device, not entered (oneFileSystem)
        kSub,       // a directory to enter: the next of Dir::subs
    };
    EntryDetails details;
    std::uint32_t nameAt;  // in Dir::names
    std::uint16_t nameLength;
    Kind kind;
};

// One directory of the export, from the moment its parent met it until its
// entries are handed on.
struct Dir {
    std::string path;  // to open it by
    std::string name;  // as written: the bare name, or the root's path
    EntryDetails self{};
    bool root = false;
    std::uint64_t parentDevice = 0;
    // Its place in the tree, for the order of the queue: alive as long as it
    // is, since the calling thread passes a directory only once all below it
    // is done.
    const Dir* parent = nullptr;
    std::uint32_t depth = 0;
    std::uint32_t index = 0;  // among its parent's subs
    // Set by the thread that listed it; read once `done`.
    bool done = false;
    bool listed = false;
    bool kernfs = false;  // on a kernel pseudo-filesystem: not entered
    int error = 0;        // why it was not listed (0: listed, or left alone)
    // Its entries in readdir order, their names (each with a terminator),
    // and the subdirectories, in the order of their kSub items.
    std::vector<Item> items;
    std::vector<char> names;
    std::vector<std::unique_ptr<Dir>> subs;
    // For the file: its text, and where each subdirectory's text goes in it.
    std::string text;
    std::vector<std::size_t> holes;
};

// errno after a failed call, never 0.
int lastError() { return errno != 0 ? errno : EIO; }

bool isDirectory(const EntryDetails& d) { return d.attributes == kDirectoryAttribute; }

// Appends the information object of an entry, without its closing brace.
void appendInfo(std::string& out, const char* name, std::size_t length, const EntryDetails* d, bool withDevice) {
    out += "{\"name\":";
    appendJsonString(out, name, length);
    if (d == nullptr) return;
    out += ",\"asize\":";
    appendNumber(out, d->size);
    out += ",\"dsize\":";
    appendNumber(out, d->allocated);
    if (withDevice) {
        out += ",\"dev\":";
        appendNumber(out, d->device);
    }
    if (!isDirectory(*d) && d->links > 1) {
        out += ",\"ino\":";
        appendNumber(out, d->inode);
        out += ",\"hlnkc\":true,\"nlink\":";
        appendNumber(out, d->links);
    }
    if (d->attributes != kDirectoryAttribute && d->attributes != kNormalAttribute) out += ",\"notreg\":true";
}

// Opens the directory `path`; out of descriptors, waits a little for other
// threads to give some back.
int openDirectory(const char* path, bool followLink) {
    int fd = OpenDirectoryPath(path, followLink);
    for (int tries = 0; fd == kOutOfDescriptors && tries < 2000; ++tries) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        fd = OpenDirectoryPath(path, followLink);
    }
    if (fd == kOutOfDescriptors) errno = EMFILE;
    return fd;
}

// Buffers of one thread that makes texts.
struct Reader {
    NameBatch batch;
    std::vector<DirectoryEntry> entries;
    std::vector<char> names;
};

// Lists `d`: its entries, each weighed, and a record for each of its
// subdirectories; or why it can't be (d.error), or that it is not entered
// (d.kernfs).
void listDirectory(Dir& d, const ScanRules& rules, Reader& r) {
    bool withDevice = d.root || d.self.device != d.parentDevice;
    int fd = openDirectory(d.path.c_str(), d.root);
    if (fd < 0) {
        d.error = lastError();
        return;
    }
    if (withDevice && IsPseudoFilesystem(fd)) {
        CloseDirectory(fd);
        d.kernfs = true;
        return;
    }
    r.entries.clear();
    r.names.clear();
    ReadNames(fd, r.batch, r.entries, r.names);
    for (const DirectoryEntry& e : r.entries) {
        // Not weighed yet: "." and ".." are the ones listed as directories.
        if (e.attributes == kDirectoryAttribute) continue;
        const char* name = r.names.data() + e.nameOffset;
        if (!rules.excludes.empty() && rules.leavesOut(name)) continue;
        Item item{};
        item.nameAt = e.nameOffset;
        item.nameLength = e.nameLength;
        if (!ReadEntryDetails(fd, name, &item.details)) {
            if (errno == EACCES) {
                // Listed but not searched: a leaf, as the scan leaves it.
                d.error = EACCES;
                d.items.clear();
                d.subs.clear();
                CloseDirectory(fd);
                return;
            }
            item.details = EntryDetails{};
            item.kind = Item::kVanished;
        } else if (!isDirectory(item.details)) {
            item.kind = Item::kLeaf;
        } else if (rules.oneFileSystem && item.details.device != d.self.device) {
            item.kind = Item::kOtherFs;
        } else {
            item.kind = Item::kSub;
            auto sub = std::make_unique<Dir>();
            sub->path = d.path;
            if (!sub->path.empty()) sub->path += '/';
            sub->path.append(name, e.nameLength);
            sub->name.assign(name, e.nameLength);
            sub->self = item.details;
            sub->parentDevice = d.self.device;
            sub->parent = &d;
            sub->depth = d.depth + 1;
            sub->index = static_cast<std::uint32_t>(d.subs.size());
            d.subs.push_back(std::move(sub));
        }
        d.items.push_back(item);
    }
    CloseDirectory(fd);
    d.names.swap(r.names);
    d.listed = true;
}

// Makes the text of `d`, listed, from its entries, which it then lets go.
void makeText(Dir& d) {
    std::string& out = d.text;
    bool withDevice = d.root || d.self.device != d.parentDevice;
    if (d.kernfs) {
        appendInfo(out, d.name.data(), d.name.size(), &d.self, withDevice);
        out += ",\"excluded\":\"kernfs\"}";
        return;
    }
    out += '[';
    appendInfo(out, d.name.data(), d.name.size(), &d.self, withDevice);
    if (!d.listed) {
        out += ",\"read_error\":true}]";
        return;
    }
    out += '}';
    for (const Item& item : d.items) {
        out += ",\n";
        const char* name = d.names.data() + item.nameAt;
        switch (item.kind) {
        case Item::kLeaf:
            appendInfo(out, name, item.nameLength, &item.details, false);
            out += '}';
            break;
        case Item::kVanished:
            appendInfo(out, name, item.nameLength, nullptr, false);
            out += '}';
            break;
        case Item::kOtherFs:
            appendInfo(out, name, item.nameLength, &item.details, true);
            out += ",\"excluded\":\"othfs\"}";
            break;
        case Item::kSub:
            d.holes.push_back(out.size());
            break;
        }
    }
    out += ']';
    std::vector<Item>().swap(d.items);
    std::vector<char>().swap(d.names);
}

// Whether `a` comes after `b` in the tree's depth-first order.
bool after(const Dir* a, const Dir* b) {
    while (a->depth > b->depth) {
        a = a->parent;
        if (a == b) return true;  // below b
    }
    while (b->depth > a->depth) {
        b = b->parent;
        if (b == a) return false;  // below a
    }
    while (a->parent != b->parent) {
        a = a->parent;
        b = b->parent;
    }
    return a->index > b->index;
}

struct Later {
    bool operator()(const Dir* a, const Dir* b) const { return after(a, b); }
};

// The pool of threads that list the directories (and make their texts, for
// the file), and the calling thread that waits for them.
class Pool {
public:
    Pool(const ScanRules& rules, unsigned threads, bool texts) : rules_(rules), texts_(texts), workers_(threads) {
        for (Thread& w : workers_) {
            if (!w.start([this] { work(); })) break;
            ++running_;
        }
    }
    ~Pool() { finish(); }

    // Stops the threads once their directories are done, and waits for them:
    // what is still queued stays as it is, for its owner to free.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (Thread& w : workers_) w.join();
    }

    // Waits until `d` is listed (and its text made), doing it here when no
    // thread runs.
    void ready(Dir& d) {
        if (running_ == 0) {
            make(d, mine_);
            return;
        }
        std::unique_lock lock(mutex_);
        awaited_ = &d;
        done_.wait(lock, [&d] { return d.done; });
        awaited_ = nullptr;
    }

    // Queues `d`, which is not ready yet.
    void offer(Dir& d) {
        if (running_ == 0) return;
        {
            std::lock_guard lock(mutex_);
            queue_.push(&d);
        }
        wake_.notify_one();
    }

private:
    void make(Dir& d, Reader& reader) {
        listDirectory(d, rules_, reader);
        if (texts_) makeText(d);
    }

    void work() {
        Reader reader;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            Dir* d = queue_.top();
            queue_.pop();
            lock.unlock();
            make(*d, reader);
            lock.lock();
            // Its subdirectories go in before it is published: once it is,
            // the calling thread may free it.
            for (const std::unique_ptr<Dir>& sub : d->subs) queue_.push(sub.get());
            bool more = !d->subs.empty();
            d->done = true;
            if (d == awaited_) done_.notify_one();
            if (more) wake_.notify_all();
        }
    }

    const ScanRules& rules_;
    const bool texts_;
    std::vector<Thread> workers_;
    unsigned running_ = 0;
    Reader mine_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // The directories to list, the first in depth-first order on top: the
    // threads stay just ahead of the calling thread, which takes them in
    // that order.
    std::priority_queue<Dir*, std::vector<Dir*>, Later> queue_;
    const Dir* awaited_ = nullptr;  // what the calling thread waits for
    bool stop_ = false;
};

// Output gathered into large writes.
class Output {
public:
    explicit Output(ReplacementFile& file) : file_(file) {}
    void add(const char* data, std::size_t size) {
        buffer_.append(data, size);
        if (buffer_.size() >= kFlushAt) flush();
    }
    void add(const std::string& text) { add(text.data(), text.size()); }
    int flush() {
        if (!buffer_.empty() && error_ == 0) error_ = file_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return error_;
    }

private:
    static constexpr std::size_t kFlushAt = std::size_t{1} << 20;
    ReplacementFile& file_;
    std::string buffer_;
    int error_ = 0;
};

// The record of the root, `rootPath`, looked at (following a link); null,
// with result.report.rootError set, when it can't be.
std::unique_ptr<Dir> rootDir(const std::string& rootPath, ExportResult& result) {
    auto root = std::make_unique<Dir>();
    root->path = rootPath;
    root->name = rootPath;
    root->root = true;
    if (!ReadPathDetails(rootPath.c_str(), true, &root->self)) {
        result.report.rootError = lastError();
        return nullptr;
    }
    root->parentDevice = root->self.device;
    return root;
}

// Waits until `d`, below the root, is listed, and counts it among the
// directories that could not be read when it wasn't.
void awaitListed(Pool& pool, Dir& d, ExportResult& result) {
    pool.ready(d);
    if (!d.listed && d.error != 0) result.report.noteUnreadable(d.path.data(), d.path.size());
}

}  // namespace

ExportResult exportScan(const std::string& rootPath, const ScanRules& rules, unsigned threads, ReplacementFile& out) {
    ExportResult result;
    if (threads == 0) threads = ProcessorCount();
    std::unique_ptr<Dir> root = rootDir(rootPath, result);
    if (root == nullptr) return result;
    // One thread: the calling thread does it all. More: the pool reads, the
    // calling thread mostly waits and writes.
    Pool pool(rules, threads > 1 ? threads : 0, true);
    pool.offer(*root);
    pool.ready(*root);
    result.report.rootListed = root->listed;
    result.report.rootError = root->error;
    if (!root->listed) return result;

    Output output(out);
    std::string header = "[1,2,{\"progname\":\"arbo\",\"progver\":\"" ARBO_VERSION "\",\"timestamp\":";
    appendNumber(header, static_cast<std::uint64_t>(std::time(nullptr)));
    header += "},\n";
    output.add(header);
    // The directories on the way down, each with its next hole and how much
    // of its text is written.
    struct Level {
        std::unique_ptr<Dir> dir;
        std::size_t hole;
        std::size_t written;
    };
    std::vector<Level> levels;
    levels.push_back({std::move(root), 0, 0});
    while (!levels.empty()) {
        Level& l = levels.back();
        Dir& d = *l.dir;
        if (l.hole == d.holes.size()) {
            output.add(d.text.data() + l.written, d.text.size() - l.written);
            levels.pop_back();
            continue;
        }
        std::size_t at = d.holes[l.hole];
        std::unique_ptr<Dir> next = std::move(d.subs[l.hole++]);
        output.add(d.text.data() + l.written, at - l.written);
        l.written = at;
        awaitListed(pool, *next, result);
        levels.push_back({std::move(next), 0, 0});
    }
    output.add("]\n", 2);
    result.writeError = output.flush();
    return result;
}

namespace {

// The entry of the directory `d` as the file would hold it: its device
// written or inherited from the parent's, which is the same.
ExportEntry entryOf(const Dir& d, std::size_t level) {
    ExportEntry e;
    e.name = d.name;
    e.level = level;
    e.directory = !d.kernfs;
    e.hasAsize = e.hasDsize = true;
    e.asize = d.self.size;
    e.dsize = d.self.allocated;
    e.dev = d.self.device;
    e.readError = !d.listed && !d.kernfs;
    if (d.kernfs) e.excluded = "kernfs";
    e.attributes = d.self.attributes;
    return e;
}

// The entry of `item` of the directory `d`, at `level`.
ExportEntry entryOf(const Dir& d, const Item& item, std::size_t level) {
    ExportEntry e;
    e.name = std::string_view(d.names.data() + item.nameAt, item.nameLength);
    e.level = level;
    e.dev = d.self.device;
    if (item.kind == Item::kVanished) return e;
    const EntryDetails& det = item.details;
    e.hasAsize = e.hasDsize = true;
    e.asize = det.size;
    e.dsize = det.allocated;
    e.attributes = det.attributes;
    if (item.kind == Item::kOtherFs) {
        e.dev = det.device;
        e.excluded = "othfs";
        return e;
    }
    if (det.links > 1) {
        e.hasIno = true;
        e.ino = det.inode;
        e.hardLink = true;
        e.nlink = det.links;
    }
    e.notRegular = det.attributes != kNormalAttribute;
    return e;
}

}  // namespace

ExportResult visitScan(const std::string& rootPath, const ScanRules& rules, unsigned threads, ExportVisitor& visitor,
                       const std::function<bool()>& ready) {
    ExportResult result;
    // The calling thread has the visitor's work: by default the pool takes
    // the other processors.
    unsigned workers = threads > 1 ? threads : 0;
    if (threads == 0 && ProcessorCount() > 1) workers = ProcessorCount() - 1;
    std::unique_ptr<Dir> root = rootDir(rootPath, result);
    if (root == nullptr) return result;
    Pool pool(rules, workers, false);
    pool.offer(*root);
    pool.ready(*root);
    result.report.rootListed = root->listed;
    result.report.rootError = root->error;
    if (!root->listed) return result;
    // Stopped on the way: the threads are done with the directories before
    // they are freed.
    auto stop = [&] {
        pool.finish();
        result.stopped = true;
        return result;
    };
    if (!ready() || !visitor.enter(entryOf(*root, 0))) return stop();
    // The directories on the way down, each with its next entry and next
    // subdirectory.
    struct Level {
        std::unique_ptr<Dir> dir;
        std::size_t item;
        std::size_t sub;
    };
    std::vector<Level> levels;
    levels.push_back({std::move(root), 0, 0});
    while (!levels.empty()) {
        Level& l = levels.back();
        Dir& d = *l.dir;
        if (l.item == d.items.size()) {
            levels.pop_back();
            if (!visitor.leave()) return stop();
            continue;
        }
        const Item& item = d.items[l.item++];
        if (item.kind != Item::kSub) {
            if (!visitor.enter(entryOf(d, item, levels.size()))) return stop();
            continue;
        }
        std::unique_ptr<Dir> next = std::move(d.subs[l.sub++]);
        awaitListed(pool, *next, result);
        if (!visitor.enter(entryOf(*next, levels.size()))) return stop();
        // Not entered: an entry of its own, with nothing to leave.
        if (next->kernfs) continue;
        levels.push_back({std::move(next), 0, 0});
    }
    return result;
}

}  // namespace exchange
