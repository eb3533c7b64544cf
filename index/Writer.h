// The writing of an index: entries handed on in depth-first order (as an
// export file holds them) go into a new database beside the target, which
// replaces the target only once it is complete.
#pragma once

#include "exchange/Import.h"
#include "index/Database.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace arbo_index {

// The settings of the connection an index is written on, and the statement
// that inserts each entry (the benchmarks use the same text).
extern const char kWriteSettings[];
extern const char kInsertEntry[];
// The index of entries by parent, made once every row is in.
extern const char kCreateParentIndex[];

// What the index records of the scan it holds.
struct ScanFacts {
    std::string rootPath;      // the root as it was given (bytes)
    std::string rootAbsolute;  // the root's absolute path, "" when unknown (read from a file)
    bool fromFile = false;     // read from an export file rather than scanned
    std::string sourceFile;    // that file, as given
    bool diskUsage = false;
    bool oneFileSystem = false;
    std::vector<std::string> excludes;
    std::int64_t started = 0;  // seconds since the epoch
};

// One index being written: an ExportVisitor whose entries become rows.
// Owned by one thread. Destroyed without a successful commit(), it removes
// its temporary file and leaves the target as it was.
class IndexWriter final : public exchange::ExportVisitor {
public:
    IndexWriter();
    ~IndexWriter() override;
    IndexWriter(const IndexWriter&) = delete;
    IndexWriter& operator=(const IndexWriter&) = delete;

    // Creates the temporary database beside `target` (same folder, a name of
    // its own) and starts the one transaction it is written in. An entry
    // that is neither a directory nor a regular file is a link or "other" as
    // its attributes say; without them (read from a file), when
    // `leafTypesFromDisk`, as lstat of its path under facts.rootPath says,
    // otherwise "other". False with one line in *error.
    bool begin(const std::string& target, const ScanFacts& facts, bool leafTypesFromDisk, std::string* error);
    // The temporary file's path, valid from begin() until the writer is
    // destroyed (for a signal handler to remove).
    const std::string& temporaryPath() const { return temporary_; }

    bool enter(const exchange::ExportEntry& entry) override;
    bool leave() override;
    std::string error() const override { return error_; }

    // Writes the scan's facts and the parent index, commits, closes, syncs
    // and renames the file over the target. False with one line in *error;
    // the target then stays as it was.
    bool commit(std::string* error);

private:
    struct Open {
        std::int64_t id;
        std::uint64_t ownBytes;
        std::uint64_t bytes = 0;
        std::int64_t entries = 0;
        bool hasChildren = false;
    };
    // A row not inserted yet: its name in its batch's names, its type and
    // state one of the constant words (or null).
    struct Row {
        std::int64_t id;
        std::int64_t parent;  // 0: none
        std::int64_t level;
        std::size_t nameAt;
        std::size_t nameSize;
        const char* type;
        const char* state;
        bool hasAsize, hasDsize, hasIno, hasNlink, hardLink;
        bool open;  // a directory whose end is still to come
        std::uint64_t asize, dsize, dev, ino, nlink, totalBytes;
        std::int64_t totalEntries;
    };
    // The totals of a directory whose row is in an earlier batch.
    struct Totals {
        std::int64_t id;
        std::uint64_t bytes;
        std::int64_t entries;
    };
    // Rows entered one after the other, inserted together, then the totals
    // of directories inserted before.
    struct Batch {
        std::vector<Row> rows;
        std::string names;
        std::vector<Totals> totals;
        bool empty() const { return rows.empty() && totals.empty(); }
        void clear() {
            rows.clear();
            names.clear();
            totals.clear();
        }
    };
    struct Inserter;
    bool failed(const std::string& what);
    void discard();
    std::string pathOf(std::string_view name) const;
    void bindRow(Statement& s, int first, const Row& row, const std::string& names);
    bool write(const Batch& batch, std::string* error);
    bool handOff();
    bool finishInserts();

    Database db_;
    Statement insert_;
    Statement insertMany_;  // kBatch rows a statement
    Statement totals_;
    std::string target_;
    std::string temporary_;
    ScanFacts facts_;
    bool leafTypesFromDisk_ = false;
    std::int64_t next_ = 0;
    std::vector<Open> open_;
    // The last rows entered, handed on kWindow at a time: a directory whose
    // end comes while its row is still here gets its totals in the row
    // itself, the others an UPDATE.
    Batch filling_;
    // The thread the batches are inserted on, while the next one fills; null
    // when they are inserted by the caller's thread.
    std::unique_ptr<Inserter> inserter_;
    std::vector<std::string> names_;  // the way down, for paths on disk
    struct Links;
    std::unique_ptr<Links> links_;
    std::string error_;
};

}  // namespace arbo_index
