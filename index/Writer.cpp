#include "index/Writer.h"

#include "index/Schema.h"
#include "platform/files.h"
#include "platform/threads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_set>

#ifndef ARBO_VERSION
#error "ARBO_VERSION must be defined by the build (the project's version)"
#endif

namespace arbo_index {

// The database is rebuilt whole and renamed at the end: no journal is
// needed, and no sync until the end. Pages of 16 KiB, set before the first
// table: a quarter as many pages to fill, link and write out as of 4 KiB,
// as fast as pages of 64 KiB, without the 64 KiB each table takes in a
// small index. A cache of 32 MiB: pages beyond it go to the file during the
// transaction (they would at the commit), and memory stays free for the scan.
const char kWriteSettings[] =
    "PRAGMA page_size = 16384; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
    " PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -32768; PRAGMA temp_store = MEMORY";
const char kInsertEntry[] =
    "INSERT INTO arbo_entry (id, parent, level, name, type, state, asize, dsize, dev, ino,"
    " nlink, hard_link, total_bytes, total_entries)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char kCreateParentIndex[] = "CREATE INDEX arbo_entry_by_parent ON arbo_entry (parent)";

namespace {

// Rows inserted by one statement (INSERT ... VALUES (...), (...)): the
// library's work per statement run, not per row, is most of an insert's.
constexpr std::size_t kBatch = 32;
// Rows held before they are handed on: most directories end within that
// many entries, and their rows go in whole, without an UPDATE.
constexpr std::size_t kWindow = 16384;
// Batches handed on and not inserted yet, at most: the scan waits beyond.
constexpr std::size_t kInFlight = 2;
constexpr int kColumns = 14;

std::string insertManySql() {
    std::string sql = kInsertEntry;
    for (std::size_t i = 1; i < kBatch; ++i) sql += ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    return sql;
}

}  // namespace

namespace {

// A 64-bit number as a BIGINT holds it: the same bits, read as signed.
std::int64_t asBigint(std::uint64_t value) {
    std::int64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

struct PairHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept {
        return std::hash<std::uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
    }
};

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// The files of several links already counted, by device and inode, for the
// directories' totals under disk usage.
struct IndexWriter::Links {
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> seen;
};

// The thread that inserts the batches handed on, in order, while the
// caller's thread fills the next; it stops at the first error.
struct IndexWriter::Inserter {
    Thread thread;
    std::mutex mutex;
    std::condition_variable work;  // a batch came, or the end
    std::condition_variable room;  // a batch went in
    std::deque<Batch> queue;
    std::vector<Batch> spare;  // inserted, for the caller to fill again
    bool ending = false;       // no more batches
    bool dropping = false;     // give up what is left (discard)
    std::string error;         // the first failure
};

IndexWriter::IndexWriter() = default;

IndexWriter::~IndexWriter() { discard(); }

void IndexWriter::discard() {
    if (inserter_) {
        {
            std::lock_guard lock(inserter_->mutex);
            inserter_->ending = inserter_->dropping = true;
        }
        inserter_->work.notify_one();
        inserter_->thread.join();
        inserter_.reset();
    }
    insert_.finalize();
    insertMany_.finalize();
    totals_.finalize();
    std::string ignored;
    db_.close(&ignored);
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool IndexWriter::failed(const std::string& what) {
    if (error_.empty()) error_ = what;
    return false;
}

bool IndexWriter::begin(const std::string& target, const ScanFacts& facts, bool leafTypesFromDisk,
                        std::string* error) {
    target_ = target;
    facts_ = facts;
    leafTypesFromDisk_ = leafTypesFromDisk;
    links_ = std::make_unique<Links>();
    // Beside the target, so that the rename at the end stays on one file system.
    std::string pattern = target + ".tmp-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        *error = std::string("cannot create ") + pattern + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    temporary_ = pattern;
    if (!db_.open(temporary_, true, error) || !db_.exec(kWriteSettings, error) || !db_.exec("BEGIN", error) ||
        !createSchema(db_, error) || !insert_.prepare(db_, kInsertEntry, error) ||
        !insertMany_.prepare(db_, insertManySql().c_str(), error) ||
        !totals_.prepare(db_, "UPDATE arbo_entry SET total_bytes = ?, total_entries = ? WHERE id = ?", error)) {
        discard();
        return false;
    }
    next_ = kRootId;
    filling_.rows.reserve(kWindow);
    // From here until finishInserts(), the connection is the inserter's.
    inserter_ = std::make_unique<Inserter>();
    Inserter* in = inserter_.get();
    bool started = in->thread.start([this, in] {
        std::unique_lock lock(in->mutex);
        for (;;) {
            in->work.wait(lock, [in] { return in->ending || !in->queue.empty(); });
            if (in->queue.empty() || in->dropping) return;
            Batch batch = std::move(in->queue.front());
            in->queue.pop_front();
            bool ok = in->error.empty();
            lock.unlock();
            std::string error;
            if (ok && !write(batch, &error)) ok = false;
            batch.clear();
            lock.lock();
            if (!ok && in->error.empty()) in->error = error.empty() ? "an earlier insert failed" : error;
            in->spare.push_back(std::move(batch));
            in->room.notify_one();
        }
    });
    // No thread to be had: the caller's inserts them.
    if (!started) inserter_.reset();
    return true;
}

std::string IndexWriter::pathOf(std::string_view name) const {
    std::string path;
    for (const std::string& part : names_) {
        path += part;
        if (!path.empty() && path.back() != '/') path += '/';
    }
    path += name;
    return path;
}

bool IndexWriter::enter(const exchange::ExportEntry& e) {
    const bool excluded = !e.excluded.empty();
    const char* type = kTypeFile;
    if (e.directory || excluded) type = kTypeDir;
    else if (!e.hasAsize && !e.hasDsize) type = kTypeUnknown;
    else if (e.notRegular) {
        // What the scan saw, or else what the disk says now.
        DWORD attributes = e.attributes;
        if (attributes == 0 && leafTypesFromDisk_) attributes = GetFileAttributesA(pathOf(e.name).c_str());
        type = attributes == FILE_ATTRIBUTE_REPARSE_POINT ? kTypeLink : kTypeOther;
    }
    const char* state = nullptr;
    if (e.readError) state = "read_error";
    else if (e.excluded == "kernfs") state = "kernfs";
    else if (e.excluded == "othfs" || e.excluded == "otherfs") state = "othfs";  // arbo's word, ncdu's word
    else if (e.excluded == "frmlnk") state = "frmlnk";
    else if (excluded) state = "excluded";
    const bool hardLink = !e.directory && e.hasIno && (e.hardLink || e.nlink > 1);
    // The entry's weight in the index's own weighing, a file of several
    // links at its first one only under disk usage.
    std::uint64_t own = facts_.diskUsage ? (e.hasDsize ? e.dsize : 0) : (e.hasAsize ? e.asize : 0);
    if (facts_.diskUsage && hardLink && !links_->seen.emplace(e.dev, e.ino).second) own = 0;
    if (e.level == 0) {
        own = 0;
        // A file's root is named by the path that was scanned.
        if (facts_.fromFile) facts_.rootPath = std::string(e.name);
    }

    const std::int64_t id = next_++;
    Row row;
    row.id = id;
    row.parent = open_.empty() ? 0 : open_.back().id;
    row.level = static_cast<std::int64_t>(e.level);
    row.nameAt = filling_.names.size();
    row.nameSize = e.name.size();
    filling_.names.append(e.name);
    row.type = type;
    row.state = state;
    row.hasAsize = e.hasAsize;
    row.hasDsize = e.hasDsize;
    row.hasIno = e.hasIno;
    row.hasNlink = e.nlink != 0;
    row.hardLink = hardLink;
    row.asize = e.asize;
    row.dsize = e.dsize;
    row.dev = e.dev;
    row.ino = e.ino;
    row.nlink = e.nlink;
    // A directory's totals are known at its end, and written then.
    row.open = e.directory;
    row.totalBytes = e.directory ? 0 : own;
    row.totalEntries = 0;
    filling_.rows.push_back(row);
    if (!open_.empty()) {
        Open& parent = open_.back();
        parent.hasChildren = true;
        if (!e.directory) {
            parent.bytes += own;
            parent.entries += 1;
        }
    }
    if (e.directory) {
        open_.push_back(Open{id, own});
        names_.emplace_back(e.name);
    }
    if (filling_.rows.size() >= kWindow) return handOff();
    return true;
}

void IndexWriter::bindRow(Statement& s, int first, const Row& row, const std::string& names) {
    const int o = first - 1;
    s.bindInt(o + 1, row.id);
    if (row.parent == 0) s.bindNull(o + 2);
    else s.bindInt(o + 2, row.parent);
    s.bindInt(o + 3, row.level);
    s.bindBlobInPlace(o + 4, std::string_view(names.data() + row.nameAt, row.nameSize));
    s.bindTextInPlace(o + 5, row.type);
    if (row.state != nullptr) s.bindTextInPlace(o + 6, row.state);
    else s.bindNull(o + 6);
    if (row.hasAsize) s.bindInt(o + 7, asBigint(row.asize));
    else s.bindNull(o + 7);
    if (row.hasDsize) s.bindInt(o + 8, asBigint(row.dsize));
    else s.bindNull(o + 8);
    s.bindInt(o + 9, asBigint(row.dev));
    if (row.hasIno) s.bindInt(o + 10, asBigint(row.ino));
    else s.bindNull(o + 10);
    if (row.hasNlink) s.bindInt(o + 11, asBigint(row.nlink));
    else s.bindNull(o + 11);
    s.bindInt(o + 12, row.hardLink ? 1 : 0);
    // A directory inserted before its end gets totals of the widest kind
    // until then: the UPDATE then never makes its row longer, which would
    // split the page that holds it.
    constexpr std::int64_t kWidest = std::numeric_limits<std::int64_t>::max();
    s.bindInt(o + 13, row.open ? kWidest : asBigint(row.totalBytes));
    s.bindInt(o + 14, row.open ? kWidest : row.totalEntries);
}

// Inserts the rows of `batch`, kBatch a statement, the rest one by one,
// then writes its totals. Every parameter is bound anew for each run.
bool IndexWriter::write(const Batch& batch, std::string* error) {
    auto step = [&](Statement& s) {
        int rc = s.step();
        s.rewind();
        if (rc < 0) *error = db_.lastError();
        return rc >= 0;
    };
    const std::vector<Row>& rows = batch.rows;
    std::size_t i = 0;
    for (; i + kBatch <= rows.size(); i += kBatch) {
        for (std::size_t k = 0; k < kBatch; ++k)
            bindRow(insertMany_, 1 + kColumns * static_cast<int>(k), rows[i + k], batch.names);
        if (!step(insertMany_)) return false;
    }
    for (; i < rows.size(); ++i) {
        bindRow(insert_, 1, rows[i], batch.names);
        if (!step(insert_)) return false;
    }
    for (const Totals& t : batch.totals) {
        totals_.bindInt(1, asBigint(t.bytes));
        totals_.bindInt(2, t.entries);
        totals_.bindInt(3, t.id);
        if (!step(totals_)) return false;
    }
    return true;
}

// Hands the batch filled on to the inserter (waiting while kInFlight are
// still to go in), or inserts it here without one. False once an insert
// has failed.
bool IndexWriter::handOff() {
    if (!inserter_) {
        std::string error;
        bool ok = write(filling_, &error);
        filling_.clear();
        return ok || failed(error);
    }
    Inserter& in = *inserter_;
    std::unique_lock lock(in.mutex);
    in.room.wait(lock, [&in] { return in.queue.size() < kInFlight || !in.error.empty(); });
    if (!in.error.empty()) return failed(in.error);
    in.queue.push_back(std::move(filling_));
    filling_ = Batch();
    if (!in.spare.empty()) {
        filling_ = std::move(in.spare.back());
        in.spare.pop_back();
    }
    lock.unlock();
    in.work.notify_one();
    filling_.rows.reserve(kWindow);
    return true;
}

// Hands on what is left and waits until every batch is in; the connection
// is the caller's again. False when an insert failed.
bool IndexWriter::finishInserts() {
    if (!filling_.empty() && !handOff()) return false;
    if (!inserter_) return true;
    {
        std::lock_guard lock(inserter_->mutex);
        inserter_->ending = true;
    }
    inserter_->work.notify_one();
    inserter_->thread.join();
    std::string error = inserter_->error;
    inserter_.reset();
    return error.empty() || failed(error);
}

bool IndexWriter::leave() {
    if (open_.empty()) return failed("a directory closed twice");
    Open done = open_.back();
    open_.pop_back();
    names_.pop_back();
    // As the viewer weighs a directory: the sum of its entries, or its own
    // size when it holds none.
    std::uint64_t bytes = done.hasChildren ? done.bytes : done.ownBytes;
    std::vector<Row>& rows = filling_.rows;
    if (!rows.empty() && done.id >= rows.front().id) {
        Row& row = rows[static_cast<std::size_t>(done.id - rows.front().id)];
        row.totalBytes = bytes;
        row.totalEntries = done.entries;
        row.open = false;
    } else {
        filling_.totals.push_back(Totals{done.id, bytes, done.entries});
    }
    if (!open_.empty()) {
        open_.back().bytes += bytes;
        open_.back().entries += 1 + done.entries;
    }
    return true;
}

bool IndexWriter::commit(std::string* error) {
    if (!error_.empty()) {
        *error = error_;
        discard();
        return false;
    }
    if (!finishInserts()) {
        *error = error_;
        discard();
        return false;
    }
    bool ok = db_.exec(kCreateParentIndex, error);
    if (ok) {
        Statement s;
        ok = s.prepare(db_, "INSERT INTO arbo_schema (version) VALUES (?)", error);
        if (ok) {
            s.bindInt(1, kSchemaVersion);
            ok = s.step() == 0;
            if (!ok) *error = db_.lastError();
        }
    }
    if (ok) {
        Statement s;
        ok = s.prepare(db_,
                       "INSERT INTO arbo_scan (root_path, root_absolute, source, source_file, disk_usage,"
                       " one_file_system, started, finished, entries, program) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       error);
        if (ok) {
            s.bindBlob(1, facts_.rootPath);
            if (facts_.rootAbsolute.empty()) s.bindNull(2);
            else s.bindBlob(2, facts_.rootAbsolute);
            s.bindText(3, facts_.fromFile ? "file" : "scan");
            if (facts_.fromFile) s.bindBlob(4, facts_.sourceFile);
            else s.bindNull(4);
            s.bindInt(5, facts_.diskUsage ? 1 : 0);
            s.bindInt(6, facts_.oneFileSystem ? 1 : 0);
            s.bindInt(7, facts_.started);
            s.bindInt(8, static_cast<std::int64_t>(std::time(nullptr)));
            s.bindInt(9, next_ - kRootId - 1);
            s.bindText(10, "arbo " ARBO_VERSION);
            ok = s.step() == 0;
            if (!ok) *error = db_.lastError();
        }
    }
    for (std::size_t i = 0; ok && i < facts_.excludes.size(); ++i) {
        Statement s;
        ok = s.prepare(db_, "INSERT INTO arbo_exclude (position, pattern) VALUES (?, ?)", error);
        if (ok) {
            s.bindInt(1, static_cast<std::int64_t>(i + 1));
            s.bindBlob(2, facts_.excludes[i]);
            ok = s.step() == 0;
            if (!ok) *error = db_.lastError();
        }
    }
    if (ok) ok = db_.exec("COMMIT", error);
    if (ok) {
        insert_.finalize();
        insertMany_.finalize();
        totals_.finalize();
        ok = db_.close(error);
    }
    if (ok) {
        // On disk before it takes the old index's name; with the old one's
        // mode, or the usual one for a new file.
        int fd = ::open(temporary_.c_str(), O_RDWR | O_CLOEXEC);
        struct stat old;
        mode_t mode;
        if (::stat(target_.c_str(), &old) == 0) {
            mode = old.st_mode & 07777;
        } else {
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (fd < 0 || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
            *error = std::string("cannot write ") + temporary_ + ": " + std::strerror(errno);
            ok = false;
        }
        if (fd >= 0) ::close(fd);
    }
    if (ok && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        *error = std::string("cannot rename ") + temporary_ + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok) {
        temporary_.clear();
        // The rename itself on disk.
        int dir = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    discard();
    return false;
}

}  // namespace arbo_index
