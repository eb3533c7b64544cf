// The least SQLite asks to hold a tree's entries: the rows of an index of
// DIR, read into memory first, inserted into a new database with the
// index's own table, statement and connection settings, then the parent
// index made, the transaction committed and the file synced. Nothing else
// is timed: no scan, no parsing, the totals of every directory known before
// its row goes in. Beside it the same rows in a minimal table (id, parent,
// name, size) with the same index, for what the columns themselves cost.
//
//   index-floor [--rounds N] [--page-size BYTES] [--sorter-threads N]
//               [--cache-size KIB] [--batch ROWS] [--index-first] [--updates]
//               [--out FOLDER] DIR
//
// Each round writes both tables in turn (arbo's, then the minimal one) and
// prints their milliseconds (insert, index, commit, sync) and file bytes;
// the last lines give the medians. --page-size sets the page size before
// the first table; --sorter-threads lets CREATE INDEX sort on that many
// helper threads; --cache-size sets the page cache after the index's own
// settings (KIB kibibytes, theirs being 262144); --batch inserts ROWS rows
// with each statement (INSERT ... VALUES (...), (...)); --index-first makes
// the parent index before the rows go in, to be kept up to date by each
// insert; --updates inserts directories with totals of 0 and writes them at
// the end of each directory, one UPDATE each, as an index written while the
// tree is read must (one row a statement, whatever --batch says).
#include "index/Schema.h"
#include "index/Writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Row {
    std::int64_t parent;  // 0: none (the root)
    std::int32_t level;
    bool directory;
    bool other;
    std::size_t nameAt;
    std::size_t nameSize;
    std::uint64_t asize;
    std::uint64_t dsize;
    std::uint64_t dev;
    std::uint64_t ino;
    std::uint64_t nlink;  // kept only above 1
    std::uint64_t totalBytes = 0;
    std::int64_t totalEntries = 0;
};

struct Rows {
    std::vector<Row> rows;  // rows[i] has id i + 1
    std::string names;
    // The order of the walk: i >= 0 enters rows[i], i < 0 leaves the
    // directory of rows[-i - 1].
    std::vector<std::int64_t> walk;
};

std::int64_t addRow(Rows& r, std::int64_t parent, int level, const char* name, std::size_t size, const struct stat& st) {
    Row row{};
    row.parent = parent;
    row.level = level;
    row.directory = S_ISDIR(st.st_mode);
    row.other = !row.directory && !S_ISREG(st.st_mode);
    row.nameAt = r.names.size();
    row.nameSize = size;
    r.names.append(name, size);
    row.asize = static_cast<std::uint64_t>(st.st_size);
    row.dsize = static_cast<std::uint64_t>(st.st_blocks) * 512;
    row.dev = static_cast<std::uint64_t>(st.st_dev);
    if (!row.directory && st.st_nlink > 1) {
        row.ino = st.st_ino;
        row.nlink = st.st_nlink;
    }
    if (!row.directory) row.totalBytes = row.asize;
    r.rows.push_back(row);
    r.walk.push_back(static_cast<std::int64_t>(r.rows.size()) - 1);
    return static_cast<std::int64_t>(r.rows.size());
}

// Reads the directory open as `fd`, whose row has id `id`, depth first in
// readdir order; adds its totals to its row.
void readDirectory(Rows& r, int fd, std::int64_t id, int level) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    std::uint64_t bytes = 0;
    std::int64_t entries = 0;
    bool any = false;
    while (struct dirent* d = readdir(dir)) {
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        struct stat st;
        if (fstatat(dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        any = true;
        std::int64_t child = addRow(r, id, level + 1, n, std::strlen(n), st);
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd(dir), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) readDirectory(r, sub, child, level + 1);
            else r.rows[child - 1].totalBytes = r.rows[child - 1].asize;
            r.walk.push_back(-child);
        }
        bytes += r.rows[child - 1].totalBytes;
        entries += 1 + r.rows[child - 1].totalEntries;
    }
    closedir(dir);
    Row& self = r.rows[id - 1];
    self.totalBytes = any ? bytes : self.asize;
    self.totalEntries = entries;
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

struct Settings {
    int pageSize = 0;
    int sorterThreads = 0;
    int cacheKiB = 0;
    int batch = 1;
    bool indexFirst = false;
    bool updates = false;
    std::string folder = ".";
};

struct Figures {
    double insert = 0, index = 0, commit = 0, sync = 0;
    std::int64_t bytes = 0;
    double total() const { return insert + index + commit + sync; }
};

[[noreturn]] void die(const std::string& what, const std::string& error) {
    std::fprintf(stderr, "index-floor: %s: %s\n", what.c_str(), error.c_str());
    std::exit(1);
}

void exec(arbo_index::Database& db, const std::string& sql) {
    std::string error;
    if (!db.exec(sql.c_str(), &error)) die(sql, error);
}

void prepare(arbo_index::Database& db, arbo_index::Statement& s, const char* sql) {
    std::string error;
    if (!s.prepare(db, sql, &error)) die(sql, error);
}

void step(arbo_index::Database& db, arbo_index::Statement& s) {
    if (s.step() != 0) die("step", db.lastError());
    s.rewind();
}

std::int64_t bigint(std::uint64_t v) {
    std::int64_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// Binds rows[i] to the parameters after the first `o` of `s`.
void bindRow(arbo_index::Statement& s, const Rows& r, std::size_t i, bool minimal, bool totalsKnown, int o) {
    const Row& row = r.rows[i];
    std::string_view name(r.names.data() + row.nameAt, row.nameSize);
    const std::uint64_t total = row.directory && !totalsKnown ? 0 : row.totalBytes;
    s.bindInt(o + 1, static_cast<std::int64_t>(i) + 1);
    if (row.parent == 0) s.bindNull(2);
    else s.bindInt(o + 2, row.parent);
    if (minimal) {
        s.bindBlobInPlace(o + 3, name);
        s.bindInt(o + 4, bigint(total));
        return;
    }
    s.bindInt(o + 3, row.level);
    s.bindBlobInPlace(o + 4, name);
    s.bindTextInPlace(o + 5, row.directory ? arbo_index::kTypeDir : row.other ? arbo_index::kTypeOther
                                                                         : arbo_index::kTypeFile);
    s.bindNull(6);
    s.bindInt(o + 7, bigint(row.asize));
    s.bindInt(o + 8, bigint(row.dsize));
    s.bindInt(o + 9, bigint(row.dev));
    if (row.nlink > 1) {
        s.bindInt(o + 10, bigint(row.ino));
        s.bindInt(o + 11, bigint(row.nlink));
    } else {
        s.bindNull(10);
        s.bindNull(11);
    }
    s.bindInt(o + 12, row.nlink > 1 ? 1 : 0);
    s.bindInt(o + 13, bigint(total));
    s.bindInt(o + 14, totalsKnown ? row.totalEntries : 0);
}

// Writes the rows into a new database FOLDER/index-floor.db, in arbo's table
// or the minimal one.
Figures write(const Rows& r, bool minimal, const Settings& set) {
    const std::string path = set.folder + "/index-floor.db";
    ::unlink(path.c_str());
    Figures f;
    auto t = std::chrono::steady_clock::now();
    {
        arbo_index::Database db;
        std::string error;
        if (!db.open(path, true, &error)) die(path, error);
        if (set.pageSize != 0) exec(db, "PRAGMA page_size = " + std::to_string(set.pageSize));
        if (set.sorterThreads != 0) exec(db, "PRAGMA threads = " + std::to_string(set.sorterThreads));
        exec(db, arbo_index::kWriteSettings);
        if (set.cacheKiB != 0) exec(db, "PRAGMA cache_size = -" + std::to_string(set.cacheKiB));
        exec(db, "BEGIN");
        const char* index;
        arbo_index::Statement insert;
        arbo_index::Statement update;
        if (minimal) {
            exec(db, "CREATE TABLE entry (id INTEGER PRIMARY KEY, parent INTEGER, name BLOB NOT NULL,"
                     " size INTEGER NOT NULL)");
            index = "CREATE INDEX entry_by_parent ON entry (parent)";
            prepare(db, insert, "INSERT INTO entry (id, parent, name, size) VALUES (?, ?, ?, ?)");
            prepare(db, update, "UPDATE entry SET size = ? WHERE id = ?");
        } else {
            if (!arbo_index::createSchema(db, &error)) die("the tables", error);
            index = arbo_index::kCreateParentIndex;
            prepare(db, insert, arbo_index::kInsertEntry);
            prepare(db, update, "UPDATE arbo_entry SET total_bytes = ?, total_entries = ? WHERE id = ?");
        }
        if (set.indexFirst) exec(db, index);
        if (!set.updates) {
            // Several rows a statement: one step for each `batch` rows.
            const int columns = minimal ? 4 : 14;
            const std::size_t batch = static_cast<std::size_t>(set.batch);
            arbo_index::Statement many;
            if (batch > 1) {
                std::string sql = minimal ? "INSERT INTO entry (id, parent, name, size) VALUES (?, ?, ?, ?)"
                                          : arbo_index::kInsertEntry;
                const std::string more = minimal ? ", (?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
                for (std::size_t k = 1; k < batch; ++k) sql += more;
                prepare(db, many, sql.c_str());
            }
            std::size_t i = 0;
            for (; batch > 1 && i + batch <= r.rows.size(); i += batch) {
                for (std::size_t k = 0; k < batch; ++k)
                    bindRow(many, r, i + k, minimal, true, columns * static_cast<int>(k));
                step(db, many);
            }
            many.finalize();
            for (; i < r.rows.size(); ++i) {
                bindRow(insert, r, i, minimal, true, 0);
                step(db, insert);
            }
        } else {
            for (std::int64_t w : r.walk) {
                if (w >= 0) {
                    bindRow(insert, r, static_cast<std::size_t>(w), minimal, false, 0);
                    step(db, insert);
                    continue;
                }
                const Row& dir = r.rows[static_cast<std::size_t>(-w - 1)];
                if (minimal) {
                    update.bindInt(1, bigint(dir.totalBytes));
                    update.bindInt(2, -w);
                } else {
                    update.bindInt(1, bigint(dir.totalBytes));
                    update.bindInt(2, dir.totalEntries);
                    update.bindInt(3, -w);
                }
                step(db, update);
            }
        }
        f.insert = msSince(t);
        t = std::chrono::steady_clock::now();
        if (!set.indexFirst) exec(db, index);
        f.index = msSince(t);
        t = std::chrono::steady_clock::now();
        exec(db, "COMMIT");
        insert.finalize();
        update.finalize();
        if (!db.close(&error)) die("close", error);
        f.commit = msSince(t);
    }
    t = std::chrono::steady_clock::now();
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) die(path, std::strerror(errno));
    ::close(fd);
    f.sync = msSince(t);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) f.bytes = st.st_size;
    ::unlink(path.c_str());
    return f;
}

void print(const char* what, const Figures& f, std::size_t rows) {
    std::printf("%-8s insert %7.1f ms  index %6.1f ms  commit %6.1f ms  sync %6.1f ms  total %7.1f ms  "
                "%lld bytes (%.1f a row)\n",
                what, f.insert, f.index, f.commit, f.sync, f.total(), static_cast<long long>(f.bytes),
                static_cast<double>(f.bytes) / static_cast<double>(rows));
}

Figures median(std::vector<Figures> all) {
    auto pick = [&](auto member) {
        std::vector<double> v;
        for (const Figures& f : all) v.push_back(f.*member);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Figures m;
    m.insert = pick(&Figures::insert);
    m.index = pick(&Figures::index);
    m.commit = pick(&Figures::commit);
    m.sync = pick(&Figures::sync);
    m.bytes = all.back().bytes;
    return m;
}

int usage() {
    std::fprintf(stderr,
                 "usage: index-floor [--rounds N] [--page-size BYTES] [--sorter-threads N] [--index-first]"
                 " [--updates] [--out FOLDER] DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Settings set;
    int rounds = 3;
    const char* root = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--rounds" && more) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--page-size" && more) set.pageSize = std::atoi(argv[++i]);
        else if (a == "--sorter-threads" && more) set.sorterThreads = std::atoi(argv[++i]);
        else if (a == "--cache-size" && more) set.cacheKiB = std::atoi(argv[++i]);
        else if (a == "--batch" && more) set.batch = std::max(1, std::atoi(argv[++i]));
        else if (a == "--index-first") set.indexFirst = true;
        else if (a == "--updates") set.updates = true;
        else if (a == "--out" && more) set.folder = argv[++i];
        else if (root == nullptr && (a.empty() || a[0] != '-')) root = argv[i];
        else return usage();
    }
    if (root == nullptr) return usage();
    Rows r;
    struct stat st;
    int fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::fprintf(stderr, "index-floor: %s: %s\n", root, std::strerror(errno));
        return 1;
    }
    addRow(r, 0, 0, root, std::strlen(root), st);
    readDirectory(r, fd, 1, 0);
    r.walk.push_back(-1);
    std::printf("rows %zu, names %zu bytes\n", r.rows.size(), r.names.size());
    std::vector<Figures> arbo, minimal;
    for (int round = 0; round < rounds; ++round) {
        arbo.push_back(write(r, false, set));
        print("arbo", arbo.back(), r.rows.size());
        minimal.push_back(write(r, true, set));
        print("minimal", minimal.back(), r.rows.size());
    }
    std::printf("medians of %d rounds:\n", rounds);
    print("arbo", median(arbo), r.rows.size());
    print("minimal", median(minimal), r.rows.size());
    return 0;
}
