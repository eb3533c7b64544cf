// Inside the scan: what both scanners share. How one entry of a listing
// becomes a child node, and the depth-first walk of a directory read on the
// calling thread (the sequential scanner's whole work, and the parallel
// scanner's for the few directories its readers leave to it).
#pragma once

#include "platform/directories.h"
#include "scan/ScanProgress.h"
#include "scan/ScanRules.h"
#include "tree/Tree.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace scan_detail {

// Adds to `node` the child for the weighed entry `e` ("." and ".." are never
// given) of a listing whose names are `names`: its bare name, and its own
// size, or 0 when it could not be weighed. Returns the child.
inline Tree::SNode* addEntryChild(Tree::SNode* node, const DirectoryEntry& e, const char* names) {
    Tree::SNode* child = node->addChild(names + e.nameOffset);
    child->weight = e.attributes == kUnknownAttributes ? 0.0 : static_cast<double>(e.size);
    return child;
}

// Whether the scan descends into the entry `e`: a directory, or an entry that
// could not be weighed (its attribute word has every bit set), tried as one.
inline bool descendsInto(const DirectoryEntry& e) { return (e.attributes & kDirectoryAttribute) != 0; }

// Whether the scan enters the entry `e` under `rules`: as descendsInto says,
// but never a directory on another device than its parent's when the scan
// keeps to one file system.
inline bool entersInto(const ScanRules& rules, const DirectoryEntry& e) {
    return descendsInto(e) && !(rules.oneFileSystem && (e.flags & kOtherDevice) != 0);
}

// Entries weigh their allocated bytes while one of these lives with
// `allocated` set (SetWeighAllocated), their apparent size again after it.
class AllocatedSizes {
public:
    explicit AllocatedSizes(bool allocated) : allocated_(allocated) {
        if (allocated_) SetWeighAllocated(true);
    }
    ~AllocatedSizes() {
        if (allocated_) SetWeighAllocated(false);
    }
    AllocatedSizes(const AllocatedSizes&) = delete;
    AllocatedSizes& operator=(const AllocatedSizes&) = delete;

private:
    bool allocated_;
};

// The files of several hard links met so far by one scan, in the order the
// nodes are made (the tree's depth-first order): the first link of a file
// keeps its weight, the others weigh 0.
class HardLinks {
public:
    // The child `child` was just made for the entry `e` at `path`: when the
    // entry is a file of several links already met, it weighs 0.
    void weighOnce(Tree::SNode* child, const DirectoryEntry& e, const char* path) {
        if ((e.flags & kSeveralLinks) == 0) return;
        EntryDetails d{};
        if (!ReadPathDetails(path, false, &d) || d.links < 2) return;
        if (!met_.emplace(d.device, d.inode).second) child->weight = 0;
    }

private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> met_;
};

// Appends to `path`, the path of a directory, the path of its entry `name`:
// a separator unless `path` is empty (the working directory), then the name.
inline void appendEntryPath(std::string& path, const char* name, std::size_t length) {
    if (!path.empty()) path += '/';
    path.append(name, length);
}

// What is known of the directory a walk starts at before it is opened.
struct WalkStart {
    // Open it following a final link (the root of a scan); otherwise a link
    // there is not entered.
    bool followLink = false;
    // It lies on `device`, its parent's: its file system needs no test.
    bool knownDevice = false;
    std::uint64_t device = 0;
    // It is the root of the scan: whether it was listed, and why not, goes to
    // the report's root fields rather than to its count of unreadable
    // directories.
    bool scanRoot = false;
    // Its parent weighed it as a directory. An entry that could not be
    // weighed (it vanished) is tried too, but failing to open it says nothing
    // about a directory.
    bool seenAsDirectory = true;
};

// A depth-first walk on the calling thread. The directory being read is known
// by its descriptor and its node; a subdirectory opens relative to its
// parent's descriptor, one name at a time, so opening costs the same at any
// depth. Only the deepest kKeptDescriptorsMax directories on the way down stay
// open (fewer once descriptors ran out); one closed on the way down is opened
// again on the way back up, as ".." of its open child, and used only when it
// is the very directory that was closed (same device and inode). The walk
// keeps an explicit stack, so the depth of a tree costs no thread stack.
class DirectoryWalk {
public:
    // With `waitForDescriptors`, an open that finds no descriptor left waits
    // for other threads of the process, which hold theirs for moments only, to
    // give some back (for a second at most) rather than leave the directory a
    // leaf. What can't be read is counted in `report`; what is read is added
    // to `progress` when there is one. Both outlive the walk.
    DirectoryWalk(bool waitForDescriptors, ScanReport& report, ScanProgress* progress);
    ~DirectoryWalk();
    DirectoryWalk(const DirectoryWalk&) = delete;
    DirectoryWalk& operator=(const DirectoryWalk&) = delete;

    // Adds to `node` the entries of the directory `path` and everything below
    // them, as Scanner::scan describes; `path` is opened by path, as `start`
    // says. Directories that can't be read are counted in the report, by the
    // paths made from `path`, in the order the walk meets them, which is the
    // tree's depth-first order.
    void walk(Tree::SNode* node, const std::string& path, const WalkStart& start);

    // The rules of the walks to come and, under ScanRules::diskUsage, the
    // hard links met so far (shared with whoever else makes nodes of the same
    // scan). Both outlive the walk; without a call, the default rules.
    void setRules(const ScanRules* rules, HardLinks* links) {
        rules_ = rules;
        links_ = links;
    }

    // The same for the directory that is the entry `name` of the directory
    // open on `parent`, whose path is `path`. `parent` is the walk's from
    // here on, closed as soon as its entry is opened.
    void walkEntry(Tree::SNode* node, int parent, const char* name, const std::string& path, const WalkStart& start);

private:
    // A directory open on the walk's way down: its listing and the next
    // entry to turn into a child. Levels below the current depth keep their
    // buffers for the next directories.
    struct Level {
        Tree::SNode* node = nullptr;
        std::vector<DirectoryEntry> entries;
        std::vector<char> names;
        std::size_t next = 0;
        int fd = -1;  // -1 while closed
        std::uint64_t device = 0;
        std::size_t pathLength = 0;  // of path_ for this directory
        // Read when its descriptor was given back, to check it when it is
        // opened again.
        bool identified = false;
        std::uint64_t idDevice = 0;
        std::uint64_t inode = 0;
    };

    template <typename Open>
    int openWaiting(Open open);
    int openByPath(const char* path, bool followLink);
    int openChild(std::size_t at, const char* name);
    int enter(Tree::SNode* node, int fd, bool knownDevice, std::uint64_t device);
    void run(Tree::SNode* node, int fd, const WalkStart& start);
    void giveBack(std::size_t at);
    void giveBackAbove(std::size_t top);
    void reopenParent(std::size_t at);
    void closeKeptDescriptors();
    void publish(std::uint64_t entries, std::uint64_t bytes);

    std::vector<Level> levels_;
    std::size_t depth_ = 0;
    // Levels below this one are closed; from it to the top most are open.
    std::size_t lowestKept_ = 0;
    std::size_t lowestWalked_ = 0;  // the level of the walk's first directory
    std::string path_;
    std::unique_ptr<NameBatch> batch_;
    int kept_ = 0;
    int keptMax_;
    bool followLink_ = false;  // the walk's first directory was opened so
    bool waitForDescriptors_;
    ScanReport& report_;
    ScanProgress* progress_;
    const ScanRules* rules_ = &kDefaultRules;
    HardLinks* links_ = nullptr;
    static inline const ScanRules kDefaultRules{};
};

}  // namespace scan_detail
