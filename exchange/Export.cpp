// The export walk. Every directory is one task: open it by path, read its
// names, lstat each entry relative to it, and write its part of the file into
// a text of its own, leaving a hole where each subdirectory's text goes. A
// pool of threads takes the tasks; the calling thread writes the texts out in
// the tree's depth-first order, waiting for each directory's text when it
// gets there, and fills each hole with the subdirectory's text as it goes.
// With one thread, the calling thread makes each text when it needs it.
#include "exchange/Export.h"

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
#include <thread>
#include <utility>
#include <vector>

#ifndef ARBO_VERSION
#error "ARBO_VERSION must be defined by the build (the project's version)"
#endif

namespace exchange {

namespace {

// One directory of the export, from the moment its parent met it until its
// text is written out.
struct Dir {
    std::string path;  // to open it by
    std::string name;  // as written: the bare name, or the root's path
    EntryDetails self{};
    bool root = false;
    std::uint64_t parentDevice = 0;
    // Set by the thread that made the text; read once `done`.
    bool done = false;
    bool listed = false;
    int error = 0;  // why it was not listed (0: listed, or left alone)
    std::string text;
    // Where each subdirectory's text goes in `text`, in order.
    std::vector<std::pair<std::size_t, std::unique_ptr<Dir>>> holes;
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

// Makes the text of `d` and the records of its subdirectories.
void makeText(Dir& d, const ScanRules& rules, Reader& r) {
    std::string& out = d.text;
    bool withDevice = d.root || d.self.device != d.parentDevice;
    int fd = openDirectory(d.path.c_str(), d.root);
    if (fd < 0) {
        d.error = lastError();
        out += '[';
        appendInfo(out, d.name.data(), d.name.size(), &d.self, withDevice);
        out += ",\"read_error\":true}]";
        return;
    }
    if (withDevice && IsPseudoFilesystem(fd)) {
        CloseDirectory(fd);
        appendInfo(out, d.name.data(), d.name.size(), &d.self, withDevice);
        out += ",\"excluded\":\"kernfs\"}";
        return;
    }
    r.entries.clear();
    r.names.clear();
    ReadNames(fd, r.batch, r.entries, r.names);
    out += '[';
    appendInfo(out, d.name.data(), d.name.size(), &d.self, withDevice);
    out += '}';
    std::size_t infoEnd = out.size();
    for (const DirectoryEntry& e : r.entries) {
        // Not weighed yet: "." and ".." are the ones listed as directories.
        if (e.attributes == kDirectoryAttribute) continue;
        const char* name = r.names.data() + e.nameOffset;
        if (!rules.excludes.empty() && rules.leavesOut(name)) continue;
        EntryDetails det{};
        out += ",\n";
        if (!ReadEntryDetails(fd, name, &det)) {
            if (errno == EACCES) {
                // Listed but not searched: a leaf, as the scan leaves it.
                d.error = EACCES;
                d.holes.clear();
                out.resize(infoEnd - 1);
                out += ",\"read_error\":true}]";
                CloseDirectory(fd);
                return;
            }
            // Vanished since it was listed: a name without sizes.
            appendInfo(out, name, e.nameLength, nullptr, false);
            out += '}';
            continue;
        }
        if (!isDirectory(det)) {
            appendInfo(out, name, e.nameLength, &det, false);
            out += '}';
            continue;
        }
        if (rules.oneFileSystem && det.device != d.self.device) {
            appendInfo(out, name, e.nameLength, &det, true);
            out += ",\"excluded\":\"othfs\"}";
            continue;
        }
        auto sub = std::make_unique<Dir>();
        sub->path = d.path;
        if (!sub->path.empty()) sub->path += '/';
        sub->path.append(name, e.nameLength);
        sub->name.assign(name, e.nameLength);
        sub->self = det;
        sub->parentDevice = d.self.device;
        d.holes.emplace_back(out.size(), std::move(sub));
    }
    CloseDirectory(fd);
    out += ']';
    d.listed = true;
}

// The pool of threads that make the texts, and the calling thread that
// waits for them.
class Pool {
public:
    Pool(const ScanRules& rules, unsigned threads) : rules_(rules), workers_(threads) {
        for (Thread& w : workers_) {
            if (!w.start([this] { work(); })) break;
            ++running_;
        }
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (Thread& w : workers_) w.join();
    }

    // Waits until the text of `d` is made (makes it here when no thread
    // runs), then hands its subdirectories to the pool, first ones on top.
    void ready(Dir& d) {
        if (running_ == 0) {
            makeText(d, rules_, mine_);
            return;
        }
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&d] { return d.done; });
    }

    // Queues `d`, which is not ready yet.
    void offer(Dir& d) {
        if (running_ == 0) return;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&d);
        }
        wake_.notify_one();
    }

private:
    void work() {
        Reader reader;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            Dir* d = queue_.back();
            queue_.pop_back();
            lock.unlock();
            makeText(*d, rules_, reader);
            lock.lock();
            // Its subdirectories go in before it is published: once it is,
            // the writing thread may free it.
            for (auto it = d->holes.rbegin(); it != d->holes.rend(); ++it) queue_.push_back(it->second.get());
            bool more = !d->holes.empty();
            d->done = true;
            done_.notify_all();
            if (more) wake_.notify_all();
        }
    }

    const ScanRules& rules_;
    std::vector<Thread> workers_;
    unsigned running_ = 0;
    Reader mine_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<Dir*> queue_;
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

}  // namespace

ExportResult exportScan(const std::string& rootPath, const ScanRules& rules, unsigned threads, ReplacementFile& out) {
    ExportResult result;
    if (threads == 0) threads = ProcessorCount();
    auto root = std::make_unique<Dir>();
    root->path = rootPath;
    root->name = rootPath;
    root->root = true;
    if (!ReadPathDetails(rootPath.c_str(), true, &root->self)) {
        result.report.rootError = lastError();
        return result;
    }
    root->parentDevice = root->self.device;
    // One thread: the calling thread does it all. More: the pool reads, the
    // calling thread mostly waits and writes.
    Pool pool(rules, threads > 1 ? threads : 0);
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
        auto& [at, sub] = d.holes[l.hole++];
        output.add(d.text.data() + l.written, at - l.written);
        l.written = at;
        std::unique_ptr<Dir> next = std::move(sub);
        pool.ready(*next);
        if (!next->listed && next->error != 0) result.report.noteUnreadable(next->path.data(), next->path.size());
        levels.push_back({std::move(next), 0, 0});
    }
    output.add("]\n", 2);
    result.writeError = output.flush();
    return result;
}

}  // namespace exchange
