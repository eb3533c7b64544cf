// The reading of an index: its facts, an entry found by its path, and one
// directory's subtree read into the program's tree, nothing else of the index
// loaded.
#pragma once

#include "index/Database.h"
#include "tree/Tree.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class ReplacementFile;

namespace arbo_index {

// One row of arbo_entry, as far as finding and reading need it.
struct IndexEntry {
    std::int64_t id = 0;
    std::string type;
    std::int64_t totalEntries = 0;  // entries below it
};

// The ARBO_TYPE word of each entry without children that is not a regular
// file ("dir", "link", "other"), by its full path as a click builds it.
using LeafTypes = std::unordered_map<std::string, const char*>;

// An index opened for reading. Owned by one thread; every call reads the
// database afresh. Every failure is one line, without "arbo: " and the
// file's name, in *error.
class IndexReader {
public:
    // Opens the file `path` read only and checks it is an index this program
    // reads (checkSchema) with the facts of its scan.
    bool open(const std::string& path, std::string* error);
    // The same over a copy of `bytes` in memory (for the fuzz target).
    bool openBytes(std::string_view bytes, std::string* error);

    // The facts recorded with the scan, valid once open() succeeded.
    const std::string& rootPath() const { return rootPath_; }
    const std::string& rootAbsolute() const { return rootAbsolute_; }
    bool diskUsage() const { return diskUsage_; }

    // The entry at `path`: "" (the caller's default) or the recorded root
    // path for the root; otherwise `path` must name, component by component
    // ("." and empty components skipped, ".." taken as the way up), the root
    // path as recorded or its absolute path, then names below it. The
    // working directory `cwd` makes a relative `path` absolute when the
    // recorded root is absolute, or the other way round. False with *found
    // false when there is no such entry, or on a read error (*found true).
    bool find(const std::string& path, const std::string& cwd, IndexEntry* entry, bool* found,
              std::string* error);

    // Reads the subtree of `entry` (a directory) into `tree`, replacing its
    // root: the root named `rootName` with weight 0, below it every entry in
    // the scan's order, weighing its apparent size (with `diskUsage`, its
    // allocated size, a file of several links at its first occurrence in
    // that order only), directories their own size until the sums are made
    // (treepoids). Stores the entries below the root in *entries, the depth
    // in levels in *depth, and in *leafTypes (when given) the types of the
    // leaves that are not regular files, by paths starting with `rootName`.
    // False on a read error or rows that do not make a tree (the tree then
    // holds what was read).
    bool readSubtree(const IndexEntry& entry, const std::string& rootName, bool diskUsage, Tree& tree,
                     std::size_t* entries, std::size_t* depth, LeafTypes* leafTypes, std::string* error);

    // Writes the subtree of `entry` to `out` (open, not committed) in ncdu's
    // JSON export format as arbo -o writes it, the root named `rootName`.
    // False with one line in *error on a read or write error.
    bool writeExport(const IndexEntry& entry, const std::string& rootName, ReplacementFile& out, std::string* error);

private:
    bool readFacts(std::string* error);
    Database db_;
    std::string rootPath_;
    std::string rootAbsolute_;
    bool diskUsage_ = false;
};

}  // namespace arbo_index
