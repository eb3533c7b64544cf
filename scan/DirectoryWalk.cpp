#include "scan/DirectoryWalk.h"

#include <thread>

namespace scan_detail {

namespace {

// Directories kept open at once; deeper ones are closed once read, so that a
// tree deeper than the descriptor limit still scans.
constexpr int kKeptDescriptorsMax = 32;

}  // namespace

DirectoryWalk::DirectoryWalk(bool waitForDescriptors)
    : batch_(std::make_unique<NameBatch>()), waitForDescriptors_(waitForDescriptors) {}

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

// Lists the directory open on `fd` (owned from here on) into a new level for
// `node`, its path being path_. Returns false, with nothing added, when it
// can't be listed or searched, or is a kernel pseudo-filesystem.
bool DirectoryWalk::enter(Tree::SNode* node, int fd, bool knownDevice, std::uint64_t device) {
    if (fd < 0) return false;
    if (!knownDevice && (IsPseudoFilesystem(fd) || !DirectoryDevice(fd, &device))) {
        CloseDirectory(fd);
        return false;
    }
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& l = levels_[depth_];
    l.entries.clear();
    l.names.clear();
    if (!ReadEntries(fd, device, *batch_, l.entries, l.names)) {
        CloseDirectory(fd);
        return false;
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
    return true;
}

void DirectoryWalk::walk(Tree::SNode* node, const std::string& path, const WalkStart& start) {
    path_ = path;
    std::size_t bottom = depth_;
    if (!enter(node, openByPath(start.followLink), start.knownDevice, start.device)) return;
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
        Tree::SNode* child = addEntryChild(l.node, e, l.names.data());
        if (!descendsInto(e)) continue;
        const char* name = l.names.data() + e.nameOffset;
        path_.resize(l.pathLength);
        appendEntryPath(path_, name, e.nameLength);
        // Relative to the parent while it is open; by path when it isn't, or
        // when descriptors ran out and the kept ones were given back.
        int fd = -1;
        if (l.fd >= 0) {
            fd = OpenSubdirectory(l.fd, name);
            if (fd == kOutOfDescriptors) closeKeptDescriptors();
        }
        if (fd == kOutOfDescriptors || (fd < 0 && levels_[at].fd < 0)) fd = openByPath(false);
        // What lies on the parent's device needs no file-system test.
        bool sameDevice = (e.flags & kOtherDevice) == 0;
        enter(child, fd, sameDevice, levels_[at].device);
    }
}

}  // namespace scan_detail
