#include "scan/DirectoryWalk.h"

#include <cerrno>
#include <thread>

namespace scan_detail {

namespace {

// Directories kept open at once: the deepest ones on the way down. Fewer
// once the process ran out of descriptors.
constexpr int kKeptDescriptorsMax = 32;

// What enter returns for a directory left alone on purpose (a kernel
// pseudo-filesystem); 0 is a directory listed, anything else an errno value.
constexpr int kLeftAlone = -1;

// errno after a failed call, never 0: a failure must not read as a success.
int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

DirectoryWalk::DirectoryWalk(bool waitForDescriptors, ScanReport& report, ScanProgress* progress)
    : batch_(std::make_unique<NameBatch>()), keptMax_(kKeptDescriptorsMax), waitForDescriptors_(waitForDescriptors),
      report_(report), progress_(progress) {}

DirectoryWalk::~DirectoryWalk() { closeKeptDescriptors(); }

void DirectoryWalk::closeKeptDescriptors() {
    for (std::size_t i = 0; i < depth_; ++i) {
        CloseDirectory(levels_[i].fd);
        levels_[i].fd = -1;
    }
    kept_ = 0;
}

// Calls `open` until it gives something else than kOutOfDescriptors; when
// other threads hold descriptors for moments, waits for them to give some
// back: a directory must not become a leaf for that.
template <typename Open>
int DirectoryWalk::openWaiting(Open open) {
    int fd = open();
    for (int tries = 0; fd == kOutOfDescriptors && waitForDescriptors_ && tries < 2000; ++tries) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        fd = open();
    }
    return fd;
}

int DirectoryWalk::openByPath(const char* path, bool followLink) {
    return openWaiting([&] { return OpenDirectoryPath(path, followLink); });
}

// Closes the descriptor of level `at`, first reading what identifies it.
void DirectoryWalk::giveBack(std::size_t at) {
    Level& l = levels_[at];
    if (l.fd < 0) return;
    l.identified = DirectoryIdentity(l.fd, &l.idDevice, &l.inode);
    CloseDirectory(l.fd);
    l.fd = -1;
    --kept_;
}

// Gives back every descriptor kept below level `top`.
void DirectoryWalk::giveBackAbove(std::size_t top) {
    for (std::size_t i = lowestKept_; i < top; ++i) giveBack(i);
    if (lowestKept_ < top) lowestKept_ = top;
}

// Opens the entry `name` of the directory of level `at`, the deepest: relative
// to it while it is open, by path (path_) when it could not be opened again.
// Out of descriptors, gives back the ones kept above it and keeps fewer.
int DirectoryWalk::openChild(std::size_t at, const char* name) {
    int parent = levels_[at].fd;
    if (parent < 0) return openByPath(path_.c_str(), false);
    int fd = OpenSubdirectory(parent, name);
    if (fd != kOutOfDescriptors) return fd;
    keptMax_ = kept_ / 2 > 1 ? kept_ / 2 : 1;
    giveBackAbove(at);
    return openWaiting([&] { return OpenSubdirectory(parent, name); });
}

// Opens again the directory of level `at` - 1, closed on the way down, before
// level `at` is left: as ".." of level `at` while that is open, else by its
// path; either only when it is the directory that was closed. When it can't
// be, it stays closed and its subdirectories are opened by path.
void DirectoryWalk::reopenParent(std::size_t at) {
    Level& parent = levels_[at - 1];
    auto same = [&parent](int fd) {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        return parent.identified && DirectoryIdentity(fd, &device, &inode) && device == parent.idDevice &&
               inode == parent.inode;
    };
    int fd = -1;
    if (levels_[at].fd >= 0) {
        fd = openWaiting([&] { return OpenSubdirectory(levels_[at].fd, ".."); });
        if (fd >= 0 && !same(fd)) {
            CloseDirectory(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        std::string path(path_, 0, parent.pathLength);
        fd = openByPath(path.c_str(), at - 1 == lowestWalked_ ? followLink_ : false);
        if (fd >= 0 && !same(fd)) {
            CloseDirectory(fd);
            fd = -1;
        }
    }
    if (fd < 0) return;
    parent.fd = fd;
    ++kept_;
    lowestKept_ = at - 1;
}

// Adds `entries` entries of `bytes` bytes, made into nodes since last time, to
// the progress; names the directory just entered (path_) when that was asked
// for.
void DirectoryWalk::publish(std::uint64_t entries, std::uint64_t bytes) {
    if (progress_ == nullptr) return;
    progress_->add(entries, bytes);
    if (progress_->pathWanted()) progress_->setPath(path_.data(), path_.size());
}

// Lists the directory open on `fd` (owned from here on) into a new level for
// `node`, its path being path_; a negative `fd` is a failed open, errno still
// telling why. Returns 0 when it was listed; otherwise, with nothing added,
// kLeftAlone for a kernel pseudo-filesystem, or the errno value that stopped
// it (it can't be opened, or listed, or searched). Past the bound, the
// shallowest descriptor kept is given back.
int DirectoryWalk::enter(Tree::SNode* node, int fd, bool knownDevice, std::uint64_t device) {
    if (fd < 0) return lastError();
    if (!knownDevice) {
        int error = IsPseudoFilesystem(fd) ? kLeftAlone : 0;
        if (error == 0 && !DirectoryDevice(fd, &device)) error = lastError();
        if (error != 0) {
            CloseDirectory(fd);
            return error;
        }
    }
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& l = levels_[depth_];
    l.entries.clear();
    l.names.clear();
    if (!ReadEntries(fd, device, *batch_, l.entries, l.names)) {
        int error = lastError();
        CloseDirectory(fd);
        return error;
    }
    l.fd = fd;
    ++kept_;
    l.identified = false;
    l.node = node;
    l.next = 0;
    l.device = device;
    l.pathLength = path_.size();
    ++depth_;
    while (kept_ > keptMax_ && lowestKept_ + 1 < depth_) giveBack(lowestKept_++);
    return 0;
}

void DirectoryWalk::walk(Tree::SNode* node, const std::string& path, const WalkStart& start) {
    path_ = path;
    int fd = openByPath(path_.c_str(), start.followLink);
    followLink_ = start.followLink;
    run(node, fd, start);
}

void DirectoryWalk::walkEntry(Tree::SNode* node, int parent, const char* name, const std::string& path,
                              const WalkStart& start) {
    path_ = path;
    int fd = openWaiting([&] { return OpenSubdirectory(parent, name); });
    int saved = errno;
    CloseDirectory(parent);
    errno = saved;
    followLink_ = false;
    run(node, fd, start);
}

// The walk from its first directory, open on `fd` (or a failed open).
void DirectoryWalk::run(Tree::SNode* node, int fd, const WalkStart& start) {
    std::size_t bottom = depth_;
    lowestWalked_ = bottom;
    lowestKept_ = bottom;
    int error = enter(node, fd, start.knownDevice, start.device);
    if (start.scanRoot) {
        report_.rootListed = error == 0;
        report_.rootError = error > 0 ? error : 0;
    } else if (error > 0 && (fd >= 0 || start.seenAsDirectory)) {
        report_.noteUnreadable(path_.data(), path_.size());
    }
    if (error != 0) return;
    // Counted here rather than in members, so that they stay in registers.
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    publish(0, 0);
    while (depth_ > bottom) {
        std::size_t at = depth_ - 1;
        Level& l = levels_[at];
        if (l.next == l.entries.size()) {
            if (at > bottom && levels_[at - 1].fd < 0) reopenParent(at);
            if (l.fd >= 0) {
                CloseDirectory(l.fd);
                l.fd = -1;
                --kept_;
            }
            --depth_;
            if (lowestKept_ > depth_) lowestKept_ = depth_;
            continue;
        }
        const DirectoryEntry& e = l.entries[l.next++];
        if (IsDotEntry(e)) continue;
        const char* name = l.names.data() + e.nameOffset;
        if (!rules_->excludes.empty() && rules_->leavesOut(name)) continue;
        Tree::SNode* child = addEntryChild(l.node, e, l.names.data());
        ++entries;
        bytes += e.size;
        bool enters = entersInto(*rules_, e);
        if (!enters && (links_ == nullptr || !rules_->diskUsage || (e.flags & kSeveralLinks) == 0)) continue;
        path_.resize(l.pathLength);
        appendEntryPath(path_, name, e.nameLength);
        if (links_ != nullptr && rules_->diskUsage) links_->weighOnce(child, e, path_.c_str());
        if (!enters) continue;
        fd = openChild(at, name);
        // What lies on the parent's device needs no file-system test.
        bool sameDevice = (e.flags & kOtherDevice) == 0;
        // A failed open of an entry that could not be weighed is no
        // directory lost: it vanished, or never was one.
        bool counts = fd >= 0 || e.attributes != kUnknownAttributes;
        error = enter(child, fd, sameDevice, levels_[at].device);
        if (error == 0) {
            publish(entries, bytes);
            entries = 0;
            bytes = 0;
        } else if (error > 0 && counts) {
            report_.noteUnreadable(path_.data(), path_.size());
        }
    }
    publish(entries, bytes);
}

}  // namespace scan_detail
