// The directory facility over POSIX: open, openat, getdents64, fstatat,
// fstatfs.
#include "platform/directories.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

int failure() { return errno == EMFILE || errno == ENFILE ? kOutOfDescriptors : -1; }

// Opens `path` with `flags` (O_CLOEXEC added), also when it is longer than
// PATH_MAX. Returns a descriptor or -1, errno set.
int openPath(const char* path, int flags) {
    std::size_t len = std::strlen(path);
    if (len < PATH_MAX) return open(len == 0 ? "." : path, flags | O_CLOEXEC);
    // Too long for one call: resolve it a piece at a time, each piece shorter
    // than PATH_MAX and cut at a separator, relative to the previous piece.
    int dirfd = AT_FDCWD;
    std::size_t pos = 0;
    if (path[0] == '/') {
        dirfd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirfd < 0) return -1;
        pos = 1;
    }
    char piece[PATH_MAX];
    while (pos < len) {
        std::size_t end = len;
        if (end - pos >= PATH_MAX) {
            end = pos + PATH_MAX - 1;
            while (end > pos && path[end] != '/') --end;
            if (end == pos) {  // a single component longer than PATH_MAX
                if (dirfd != AT_FDCWD) close(dirfd);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        std::memcpy(piece, path + pos, end - pos);
        piece[end - pos] = 0;
        bool last = end >= len;
        int next = openat(dirfd, piece, last ? flags | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirfd != AT_FDCWD) {
            int saved = errno;
            close(dirfd);
            errno = saved;
        }
        if (next < 0) return -1;
        dirfd = next;
        pos = end;
        while (pos < len && path[pos] == '/') ++pos;
        if (pos >= len && !last) {
            // The path ended in separators: what we hold is the directory itself.
            int fd = openat(dirfd, ".", flags | O_CLOEXEC);
            int saved = errno;
            close(dirfd);
            errno = saved;
            return fd;
        }
    }
    return dirfd;
}

// devtmpfs reports the magic number of tmpfs, which holds real files; only the
// mount table tells them apart. Each device is looked up once, on the first
// directory of a tmpfs-like file system met on it.
bool isDevtmpfs(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    static std::mutex mutex;
    static std::map<dev_t, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = known.find(st.st_dev);
    if (it != known.end()) return it->second;
    bool devtmpfs = false;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // "id parent major:minor root mount-point options ... - type source ..."
        unsigned major = 0;
        unsigned minor = 0;
        std::size_t dash = line.find(" - ");
        if (dash == std::string::npos || std::sscanf(line.c_str(), "%*u %*u %u:%u", &major, &minor) != 2) continue;
        if (makedev(major, minor) == st.st_dev && line.compare(dash + 3, 9, "devtmpfs ") == 0) devtmpfs = true;
    }
    known.emplace(st.st_dev, devtmpfs);
    return devtmpfs;
}

}  // namespace

int OpenDirectoryPath(const char* path, bool followLink) {
    int fd = openPath(path, O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW));
    return fd >= 0 ? fd : failure();
}

int OpenSubdirectory(int parent, const char* name) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 ? fd : failure();
}

void CloseDirectory(int fd) {
    if (fd >= 0) close(fd);
}

bool DirectoryDevice(int fd, std::uint64_t* device) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    *device = static_cast<std::uint64_t>(st.st_dev);
    return true;
}

bool DirectoryIdentity(int fd, std::uint64_t* device, std::uint64_t* inode) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    *device = static_cast<std::uint64_t>(st.st_dev);
    *inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool IsPseudoFilesystem(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x1cd1:      // devpts
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x6165676c:  // pstore
    case 0xcafe4a11:  // bpf
    case 0x62656570:  // configfs
    case 0x42494e4d:  // binfmt_misc
    case 0x6e736673:  // nsfs
    case 0x19800202:  // mqueue
    case 0x958458f6:  // hugetlbfs
    case 0xf97cff8c:  // selinuxfs
    case 0x50495045:  // pipefs
    case 0x534f434b:  // sockfs
    case 0x65735546:  // fusectl
        return true;
    case 0x01021994:  // tmpfs, or devtmpfs
        return isDevtmpfs(fd);
    default:
        return false;
    }
}

std::uint32_t AttributesOf(unsigned mode) {
    if (S_ISDIR(mode)) return kDirectoryAttribute;
    if (S_ISREG(mode)) return kNormalAttribute;
    if (S_ISLNK(mode)) return kLinkAttribute;
    return kDeviceAttribute;
}

// fstatat of `path` (`len` bytes) with `flags`, a path of PATH_MAX or more
// too: its last component is then read relative to its directory, opened
// piece by piece. False when it can't be read.
static bool statPath(const char* path, std::size_t len, int flags, struct stat* st) {
    if (len < PATH_MAX) return fstatat(AT_FDCWD, path, st, flags) == 0;
    std::string_view whole(path, len);
    std::size_t cut = whole.find_last_not_of('/');
    if (cut == std::string_view::npos) return fstatat(AT_FDCWD, "/", st, flags) == 0;
    std::size_t slash = whole.rfind('/', cut);
    std::string leaf(whole.substr(slash + 1, cut - slash));
    std::string parent(whole.substr(0, slash + 1));
    int dirfd = openPath(parent.c_str(), O_PATH | O_DIRECTORY);
    if (dirfd < 0) return false;
    bool ok = fstatat(dirfd, leaf.c_str(), st, flags) == 0;
    close(dirfd);
    return ok;
}

bool StatPath(const char* path, EntryStat* out) {
    struct stat st {};
    if (!statPath(path, std::strlen(path), AT_SYMLINK_NOFOLLOW, &st)) return false;
    out->attributes = AttributesOf(st.st_mode);
    out->size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool NameBatch::read(int fd) {
    ssize_t got = getdents64(fd, buffer_, sizeof buffer_);
    size_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    at_ = 0;
    return got > 0;
}

const char* NameBatch::next(std::size_t* length) {
    if (at_ >= size_) return nullptr;
    const auto* d = reinterpret_cast<const dirent64*>(buffer_ + at_);
    at_ += d->d_reclen;
    *length = std::strlen(d->d_name);  // at most NAME_MAX
    return d->d_name;
}

namespace {

// Written before a scan starts, read by its threads: no lock needed.
bool weighAllocated = false;

}  // namespace

void SetWeighAllocated(bool allocated) { weighAllocated = allocated; }

bool WeighEntries(int fd, std::uint64_t device, DirectoryEntry* first, DirectoryEntry* last, const char* names) {
    struct stat st {};
    const bool allocated = weighAllocated;
    for (DirectoryEntry* e = first; e != last; ++e) {
        if (e->attributes == kDirectoryAttribute && e->flags == 0) continue;  // "." or ".."
        if (fstatat(fd, names + e->nameOffset, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e->size = allocated ? static_cast<std::uint64_t>(st.st_blocks) * 512 : static_cast<std::uint64_t>(st.st_size);
            e->attributes = AttributesOf(st.st_mode);
            e->flags = static_cast<std::uint64_t>(st.st_dev) == device ? kStated : kStated | kOtherDevice;
            if (st.st_nlink > 1 && !S_ISDIR(st.st_mode)) e->flags |= kSeveralLinks;
        } else if (errno == EACCES) {
            return false;
        } else {
            // Vanished since getdents saw it.
            e->size = 0;
            e->attributes = kUnknownAttributes;
            e->flags = kStated;
        }
    }
    return true;
}

namespace {

void fillDetails(const struct stat& st, EntryDetails* out) {
    out->attributes = AttributesOf(st.st_mode);
    out->size = static_cast<std::uint64_t>(st.st_size);
    out->allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    out->device = static_cast<std::uint64_t>(st.st_dev);
    out->inode = static_cast<std::uint64_t>(st.st_ino);
    out->links = static_cast<std::uint64_t>(st.st_nlink);
}

}  // namespace

bool ReadEntryDetails(int fd, const char* name, EntryDetails* out) {
    struct stat st {};
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    fillDetails(st, out);
    return true;
}

bool ReadPathDetails(const char* path, bool followLink, EntryDetails* out) {
    struct stat st {};
    int flags = followLink ? 0 : AT_SYMLINK_NOFOLLOW;
    std::size_t len = std::strlen(path);
    bool ok = len == 0 ? fstatat(AT_FDCWD, ".", &st, flags) == 0 : statPath(path, len, flags, &st);
    if (!ok) return false;
    fillDetails(st, out);
    return true;
}
