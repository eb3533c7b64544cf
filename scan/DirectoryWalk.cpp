#include "scan/DirectoryWalk.h"

#include <cerrno>
#include <thread>

namespace scan_detail {

namespace {

// Directories kept open at once; deeper ones are closed once read, so that a
// tree deeper than the descriptor limit still scans.
constexpr int kKeptDescriptorsMax = 32;

// What enter returns for a directory left alone on purpose (a kernel
// pseudo-filesystem); 0 is a directory listed, anything else an errno value.
constexpr int kLeftAlone = -1;

// errno after a failed call, never 0: a failure must not read as a success.
int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

DirectoryWalk::DirectoryWalk(bool waitForDescriptors, ScanReport& report, ScanProgress* progress)
    : batch_(std::make_unique<NameBatch>()), waitForDescriptors_(waitForDescriptors), report_(report),
      progress_(progress) {}

DirectoryWalk::~DirectoryWalk() { closeKeptDescriptors(); }

void DirectoryWalk::closeKeptDescriptors() {
    for (std::size_t i = 0; i < depth_; ++i) {
        CloseDirectory(levels_[i].fd);
        levels_[i].fd = -1;
    }
    kept_ = 0;
}

// Opens path_ as a directory. Out of descriptors while other threads hold
// some, waits for them to give some back: a directory must not become a leaf
// for that.
int DirectoryWalk::openByPath(bool followLink) {
    int fd = OpenDirectoryPath(path_.c_str(), followLink);
    for (int tries = 0; fd == kOutOfDescriptors && waitForDescriptors_ && tries < 2000; ++tries) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        fd = OpenDirectoryPath(path_.c_str(), followLink);
    }
    return fd;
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
// it (it can't be opened, or listed, or searched).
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
    if (kept_ < kKeptDescriptorsMax) {
        l.fd = fd;
        ++kept_;
    } else {
        CloseDirectory(fd);
        l.fd = -1;
    }
    l.node = node;
    l.next = 0;
    l.device = device;
    l.pathLength = path_.size();
    ++depth_;
    return 0;
}

void DirectoryWalk::walk(Tree::SNode* node, const std::string& path, const WalkStart& start) {
    path_ = path;
    std::size_t bottom = depth_;
    int fd = openByPath(start.followLink);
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
            if (l.fd >= 0) {
                CloseDirectory(l.fd);
                l.fd = -1;
                --kept_;
            }
            --depth_;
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
        // Relative to the parent while it is open; by path when it isn't, or
        // when descriptors ran out and the kept ones were given back.
        fd = -1;
        if (l.fd >= 0) {
            fd = OpenSubdirectory(l.fd, name);
            if (fd == kOutOfDescriptors) closeKeptDescriptors();
        }
        if (fd == kOutOfDescriptors || (fd < 0 && levels_[at].fd < 0)) fd = openByPath(false);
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
