// The import: a file in ncdu's JSON export format, version 1 (written by
// arbo -o, ncdu -o or gdu -o), read into the program's tree as a scan of the
// same directory would have made it.
#pragma once

#include "tree/Tree.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace exchange {

// The longest name an entry may have, in bytes (a name on disk has at most
// 255; the root's is a path). A longer one makes the file malformed.
constexpr std::size_t kMaxNameBytes = 65536;
// The deepest nesting of directories a file may hold, the root being level 0.
constexpr std::size_t kMaxDirectoryDepth = 16384;
// The deepest nesting of arrays and objects in the values the format does not
// name (the metadata, fields of later versions), which are read and skipped.
constexpr std::size_t kMaxOtherDepth = 256;

// Reads the whole of `data` into `tree`, replacing its root: the root named by
// the file's root name (the path that was scanned) with weight 0, and below
// it every entry in the file's order, named byte for byte, each weighing its
// "asize" (with `diskUsage`, its "dsize", and a file with "hlnkc" or an
// "nlink" above 1 weighs at its first occurrence in the file's order and 0 at
// the others with the same "dev" and "ino", "dev" being inherited from the
// directories above). An entry without the size weighs 0; a directory weighs
// its own size until the sums are made (treepoids), as after a scan. Entries
// marked "excluded":"pattern" are left out with what they hold; other
// excluded entries stay as leaves of their own size.
//
// Returns true when the file is well formed, with the number of nodes below
// the root in *entries and the greatest depth of a node in *depth (levels
// below the root) when they are given. Otherwise stores in *error one line
// "line N: WHAT" (N counted from 1) and returns false; `tree` then holds
// whatever was read so far. Nothing is recursive: a hostile file costs no
// thread stack.
bool readExport(std::string_view data, bool diskUsage, Tree& tree, std::string* error,
                std::size_t* entries = nullptr, std::size_t* depth = nullptr);

// One entry of an export file as visitExport hands it on: what its
// information object says, with the device inherited from the directories
// above when it names none. The views are valid during the call only.
struct ExportEntry {
    std::string_view name;
    std::size_t level = 0;   // 0 for the root, 1 for its entries...
    bool directory = false;  // an array in the file (its entries follow)
    bool hasAsize = false;
    bool hasDsize = false;
    std::uint64_t asize = 0;
    std::uint64_t dsize = 0;
    std::uint64_t dev = 0;
    bool hasIno = false;
    std::uint64_t ino = 0;
    std::uint64_t nlink = 0;
    bool hardLink = false;    // "hlnkc"
    bool notRegular = false;  // "notreg": neither a directory nor a regular file
    bool readError = false;   // "read_error"
    std::string_view excluded;  // "excluded", "" when absent ("pattern" never comes)
    // The attribute word lstat gave the entry (AttributesOf), when it comes
    // from a scan (visitScan); 0 from a file, which doesn't say.
    std::uint32_t attributes = 0;
};

// What visitExport calls for each entry, in the file's order.
class ExportVisitor {
public:
    virtual ~ExportVisitor() = default;
    // An entry; a directory's entries come next, then leave(). Returns false
    // to stop the reading, error() then saying why.
    virtual bool enter(const ExportEntry& entry) = 0;
    // The end of the directory entered last. False stops, as enter does.
    virtual bool leave() = 0;
    // Why the visitor stopped: one line.
    virtual std::string error() const = 0;
};

// Reads the whole of `data` as readExport does, handing each entry to
// `visitor` instead of building a tree: entries marked "excluded":"pattern"
// are left out with what they hold, as there. Returns true when the file is
// well formed and the visitor never stopped, with the counts readExport
// gives; otherwise false with one line in *error: "line N: WHAT", WHAT being
// the visitor's error() when it stopped. `visitor` is the caller's, used
// during the call only.
bool visitExport(std::string_view data, ExportVisitor& visitor, std::string* error, std::size_t* entries = nullptr,
                 std::size_t* depth = nullptr);

}  // namespace exchange
