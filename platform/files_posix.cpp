// The file facility over POSIX.
//
// A search reads its whole directory when it starts: getdents64 into a buffer,
// and one fstatat per entry relative to the open directory, so that the size
// and the kind of every entry are known before the search delivers its first
// entry. The scan then asks for the size and the kind of the entry it was just
// given by path; those questions are answered from the open search without
// another system call. Any other path is looked up afresh.
//
// A search of a subdirectory named by the current entry of an open search opens
// it relative to that search's directory, which stays open for that purpose
// while the searches are not too deep, and skips the file-system type test when
// the entry lies on the same device as its directory.
#include "platform/files.h"

#include "platform/files_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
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
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view kWildcard = "*.*";

// Open searches keep their directory open up to this many at once; deeper ones
// close it once read, so a tree deeper than the descriptor limit still scans.
constexpr int kKeptDescriptorsMax = 32;
int keptDescriptors = 0;

using platform_files::Listing;

// Listings of closed searches, kept with their buffers for the next searches;
// freed when the process ends.
struct SpareListings : std::vector<Listing*> {
    ~SpareListings() {
        for (Listing* l : *this) delete l;
    }
};

SpareListings& spareListings() {
    static SpareListings spare;
    return spare;
}

Listing* newListing() {
    auto& spare = spareListings();
    if (spare.empty()) return new Listing;
    Listing* l = spare.back();
    spare.pop_back();
    return l;
}

void closeDescriptor(Listing& l) {
    if (l.fd < 0) return;
    close(l.fd);
    l.fd = -1;
    --keptDescriptors;
}

void recycle(Listing* l) {
    closeDescriptor(*l);
    l->directory.clear();
    l->ownEntries.clear();
    l->ownNames.clear();
    l->entries = nullptr;
    l->names = nullptr;
    l->count = 0;
    l->next = 0;
    l->snap = nullptr;
    // A listing of a huge directory is not worth keeping around.
    auto& spare = spareListings();
    if (spare.size() < 64 && l->ownEntries.capacity() <= 4096) {
        spare.push_back(l);
    } else {
        delete l;
    }
}

// Gives back every directory the open searches keep, when descriptors run out.
void closeKeptDescriptors() {
    for (Listing* l : platform_files::openSearches()) closeDescriptor(*l);
}

}  // namespace

namespace platform_files {

DWORD attributesOf(unsigned mode) {
    if (S_ISDIR(mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISREG(mode)) return FILE_ATTRIBUTE_NORMAL;
    if (S_ISLNK(mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
    return FILE_ATTRIBUTE_DEVICE;
}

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
        if (dirfd != AT_FDCWD) close(dirfd);
        if (next < 0) return -1;
        dirfd = next;
        pos = end;
        while (pos < len && path[pos] == '/') ++pos;
        if (pos >= len && !last) {
            // The path ended in separators: what we hold is the directory itself.
            int fd = openat(dirfd, ".", flags | O_CLOEXEC);
            close(dirfd);
            return fd;
        }
    }
    return dirfd;
}

bool statPath(const char* path, struct stat* st) {
    std::size_t len = std::strlen(path);
    if (len < PATH_MAX) return fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW) == 0;
    // Stat the last component relative to its directory, opened piece by piece.
    std::string_view whole(path, len);
    std::size_t cut = whole.find_last_not_of('/');
    if (cut == std::string_view::npos) return fstatat(AT_FDCWD, "/", st, AT_SYMLINK_NOFOLLOW) == 0;
    std::size_t slash = whole.rfind('/', cut);
    std::string leaf(whole.substr(slash + 1, cut - slash));
    std::string parent(whole.substr(0, slash + 1));
    int dirfd = openPath(parent.c_str(), O_PATH | O_DIRECTORY);
    if (dirfd < 0) return false;
    bool ok = fstatat(dirfd, leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
    close(dirfd);
    return ok;
}

std::vector<Listing*>& openSearches() {
    static std::vector<Listing*> searches;
    return searches;
}

namespace {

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

// Kernel pseudo-filesystems hold no disk space and change under a scan: their
// sizes are not sizes (/proc/kcore) and their trees can be endless.
bool isPseudoFilesystem(int fd) {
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

const Entry* currentEntryNamed(const Listing& s, std::string_view path, bool directoryForm) {
    const Entry* e = s.current();
    if (e == nullptr || (e->flags & kStated) == 0) return nullptr;
    std::string_view dir = s.directory;
    if (path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) return nullptr;
    std::string_view rest = path.substr(dir.size());
    if (!dir.empty()) {
        // One separator between the directory part and the name, or two when
        // the directory part already ends in one.
        bool separated = dir.back() == '/' || dir.back() == '\\';
        if (rest.front() == '/') {
            rest.remove_prefix(1);
        } else if (!separated) {
            return nullptr;
        }
    }
    std::string_view name = s.nameViewOf(*e);
    if (rest.size() < name.size() || rest.compare(0, name.size(), name) != 0) return nullptr;
    rest.remove_prefix(name.size());
    if (rest.empty() || (directoryForm && rest == "/")) return e;
    return nullptr;
}

}  // namespace platform_files

namespace {

using platform_files::Entry;

// As currentEntryNamed without the directory form, for a path ended by a NUL:
// it is read once, with no pass to measure it first, as the scan asks this of
// every entry.
const Entry* currentEntryNamedZ(const platform_files::Listing& s, const char* path) {
    const Entry* e = s.current();
    if (e == nullptr || (e->flags & platform_files::kStated) == 0) return nullptr;
    std::string_view dir = s.directory;
    if (std::strncmp(path, dir.data(), dir.size()) != 0) return nullptr;
    const char* rest = path + dir.size();
    if (*rest == 0) return nullptr;
    if (!dir.empty()) {
        bool separated = dir.back() == '/' || dir.back() == '\\';
        if (*rest == '/') {
            ++rest;
        } else if (!separated) {
            return nullptr;
        }
    }
    std::string_view name = s.nameViewOf(*e);
    if (std::strncmp(rest, name.data(), name.size()) != 0) return nullptr;
    return rest[name.size()] == 0 ? e : nullptr;
}

// The entry the search delivered last, in the innermost search whose current
// entry `path` names.
const Entry* currentEntryFor(const char* path) {
    auto& searches = platform_files::openSearches();
    for (auto it = searches.rbegin(); it != searches.rend(); ++it)
        if (const Entry* e = currentEntryNamedZ(**it, path)) return e;
    return nullptr;
}

// Reads the directory `l.directory` into `l`'s own storage. Returns false when
// it can't be listed or is a kernel pseudo-filesystem.
bool readListing(Listing& l) {
    std::string_view directory = l.directory;
    int fd = -1;
    bool knownDevice = false;
    bool subdirectory = false;
    // The search whose current entry this directory is: open relative to it.
    auto& searches = platform_files::openSearches();
    for (auto it = searches.rbegin(); it != searches.rend(); ++it) {
        const Listing& parent = **it;
        const Entry* e = platform_files::currentEntryNamed(parent, directory, true);
        if (e == nullptr) continue;
        // The parent's listing saw a directory; a link may have taken its place
        // since: never follow it, so the scan stays inside the tree.
        subdirectory = true;
        if (parent.fd >= 0) {
            fd = openat(parent.fd, parent.nameOf(*e), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && (errno == EMFILE || errno == ENFILE)) closeKeptDescriptors();
        }
        if ((e->flags & platform_files::kOtherDevice) == 0) {
            l.device = parent.device;
            knownDevice = true;
        }
        break;
    }
    std::string entry(directory);
    while (subdirectory && entry.size() > 1 && entry.back() == '/') entry.pop_back();
    auto openByPath = [&] {
        return subdirectory ? platform_files::openPath(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW)
                            : platform_files::openPath(l.directory.c_str(), O_RDONLY | O_DIRECTORY);
    };
    if (fd < 0) fd = openByPath();
    // Out of descriptors while the pre-scan's threads hold some: they give them
    // back within moments, and a directory must not become a leaf for that.
    for (int tries = 0; fd < 0 && (errno == EMFILE || errno == ENFILE) && platform_files::prescanRunning() &&
                        tries < 2000;
         ++tries) {
        timespec pause{0, 500000};  // 0.5 ms
        nanosleep(&pause, nullptr);
        fd = openByPath();
    }
    if (fd < 0) return false;
    if (!knownDevice) {
        struct stat st {};
        if (platform_files::isPseudoFilesystem(fd) || fstat(fd, &st) != 0) {
            close(fd);
            return false;
        }
        l.device = static_cast<std::uint64_t>(st.st_dev);
    }
    if (!platform_files::readEntries(fd, l.device, l.ownEntries, l.ownNames)) {
        close(fd);
        return false;
    }
    l.entries = l.ownEntries.data();
    l.count = l.ownEntries.size();
    l.names = l.ownNames.data();
    if (keptDescriptors < kKeptDescriptorsMax) {
        l.fd = fd;
        ++keptDescriptors;
    } else {
        close(fd);
    }
    return true;
}

}  // namespace

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
    if (pattern == nullptr || data == nullptr) return INVALID_HANDLE_VALUE;
    std::string_view p(pattern);
    if (p.size() < kWildcard.size() || p.substr(p.size() - kWildcard.size()) != kWildcard)
        return INVALID_HANDLE_VALUE;
    std::string_view directory = p.substr(0, p.size() - kWildcard.size());
    Listing* listing = newListing();
    listing->directory.assign(directory);
    using platform_files::SnapshotAnswer;
    SnapshotAnswer answer = platform_files::takeSnapshotListing(directory, *listing);
    bool listed = answer == SnapshotAnswer::listed || (answer == SnapshotAnswer::unknown && readListing(*listing));
    if (!listed || listing->count == 0) {
        recycle(listing);
        return INVALID_HANDLE_VALUE;
    }
    listing->next = 0;
    platform_files::openSearches().push_back(listing);
    FindNextFileA(listing, data);
    return listing;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || data == nullptr) return 0;
    auto* s = static_cast<Listing*>(handle);
    if (s->next >= s->count) {
        s->next = s->count + 1;  // past the end: no current entry any more
        return 0;
    }
    const Entry& e = s->entries[s->next++];
    const char* name = s->nameOf(e);
    std::size_t n = std::min<std::size_t>(e.nameLength, sizeof data->cFileName - 1);
    std::memcpy(data->cFileName, name, n);
    data->cFileName[n] = 0;
    data->dwFileAttributes = e.attributes;
    return 1;
}

BOOL FindClose(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
    auto* s = static_cast<Listing*>(handle);
    auto& searches = platform_files::openSearches();
    auto it = std::find(searches.rbegin(), searches.rend(), s);
    if (it != searches.rend()) searches.erase(std::next(it).base());
    recycle(s);
    return 1;
}

DWORD GetFileAttributesA(const char* path) {
    if (path == nullptr) return INVALID_FILE_ATTRIBUTES;
    if (const Entry* e = currentEntryFor(path)) return e->attributes;
    struct stat st {};
    if (!platform_files::statPath(path, &st)) return INVALID_FILE_ATTRIBUTES;
    return platform_files::attributesOf(st.st_mode);
}

BOOL GetFileAttributesExA(const char* path, GET_FILEEX_INFO_LEVELS level, void* data) {
    if (path == nullptr || data == nullptr || level != GetFileExInfoStandard) return 0;
    std::uint64_t size = 0;
    if (const Entry* e = currentEntryFor(path)) {
        if (e->attributes == INVALID_FILE_ATTRIBUTES) return 0;
        size = e->size;
    } else {
        struct stat st {};
        if (!platform_files::statPath(path, &st)) return 0;
        size = static_cast<std::uint64_t>(st.st_size);
    }
    auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(data);
    out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    return 1;
}
