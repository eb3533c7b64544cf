// The file facility over POSIX.
//
// A search reads its whole directory when it starts: one readdir pass, and one
// fstatat per entry relative to the open directory, so that the size and the
// kind of every entry are known before the stream is closed. The scan then asks
// for the size and the kind of the entry it was just given by path; those
// questions are answered from the open search without another system call.
// Any other path is looked up afresh.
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
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view kWildcard = "*.*";

// The searches open right now, in the order they were started. The scan keeps
// one per level, so the innermost one is normally the last.
std::vector<platform_files::Listing*>& openSearches() {
    static std::vector<platform_files::Listing*> searches;
    return searches;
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
    std::string piece;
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
        piece.assign(path + pos, end - pos);
        bool last = end >= len;
        int next = openat(dirfd, piece.c_str(), last ? flags | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC);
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

void Listing::add(const char* name, std::uint32_t attributes, std::uint64_t size, bool known) {
    Entry e;
    e.nameOffset = static_cast<std::uint32_t>(names.size());
    e.attributes = attributes;
    e.known = known;
    e.size = size;
    entries.push_back(e);
    names.insert(names.end(), name, name + std::strlen(name) + 1);
}

bool readDirectory(int fd, Listing& out) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    int dfd = dirfd(dir);
    struct stat st {};
    while (dirent* d = readdir(dir)) {
        const char* name = d->d_name;
        bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
        if (dots) {
            // Always directories; nobody asks for their sizes, so save the stat.
            out.add(name, FILE_ATTRIBUTE_DIRECTORY, 0, false);
        } else if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            out.add(name, attributesOf(st.st_mode), static_cast<std::uint64_t>(st.st_size), true);
        } else if (errno == EACCES) {
            // The directory can be read but not searched: none of its entries
            // can be weighed, so it is shown as a leaf of its own size.
            closedir(dir);
            return false;
        } else {
            // Vanished since readdir saw it.
            out.add(name, INVALID_FILE_ATTRIBUTES, 0, true);
        }
    }
    closedir(dir);
    return true;
}

const Entry* currentEntryFor(std::string_view path);

Listing* openListing(const char* directory) {
    // A subdirectory of an open search was seen as a directory when that search
    // read it; a link may have taken its place since. Open it without following
    // a final link, so the scan never leaves the tree through one.
    std::string_view entry(directory);
    while (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
    int fd = -1;
    if (currentEntryFor(entry) != nullptr)
        fd = openPath(std::string(entry).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    else
        fd = openPath(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return nullptr;
    if (isPseudoFilesystem(fd)) {
        close(fd);
        return nullptr;
    }
    auto* listing = new Listing;
    if (!readDirectory(fd, *listing)) {
        delete listing;
        return nullptr;
    }
    return listing;
}

// The entry the search delivered last, when `path` names it: the search's
// directory followed by the entry's name, with one separator or two.
const Entry* currentEntryFor(std::string_view path) {
    auto& searches = openSearches();
    for (auto it = searches.rbegin(); it != searches.rend(); ++it) {
        const Listing& s = **it;
        if (s.next == 0 || s.next > s.entries.size()) continue;
        std::string_view dir = s.directory;
        if (path.size() <= dir.size() || path.substr(0, dir.size()) != dir) continue;
        std::string_view rest = path.substr(dir.size());
        if (!dir.empty() && rest.front() == '/') rest.remove_prefix(1);
        const Entry& e = s.entries[s.next - 1];
        if (e.known && rest == s.nameOf(e)) return &e;
    }
    return nullptr;
}

}  // namespace platform_files

using platform_files::Listing;

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
    if (pattern == nullptr || data == nullptr) return INVALID_HANDLE_VALUE;
    std::string_view p(pattern);
    if (p.size() < kWildcard.size() || p.substr(p.size() - kWildcard.size()) != kWildcard)
        return INVALID_HANDLE_VALUE;
    std::string directory(p.substr(0, p.size() - kWildcard.size()));
    Listing* listing = platform_files::takeSnapshotListing(directory);
    if (listing == nullptr) listing = platform_files::openListing(directory.c_str());
    if (listing == nullptr) return INVALID_HANDLE_VALUE;
    if (listing->entries.empty()) {
        delete listing;
        return INVALID_HANDLE_VALUE;
    }
    listing->directory = std::move(directory);
    listing->next = 0;
    openSearches().push_back(listing);
    FindNextFileA(listing, data);
    return listing;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || data == nullptr) return 0;
    auto* s = static_cast<Listing*>(handle);
    if (s->next >= s->entries.size()) {
        s->next = s->entries.size() + 1;  // past the end: no current entry any more
        return 0;
    }
    const platform_files::Entry& e = s->entries[s->next++];
    const char* name = s->nameOf(e);
    std::size_t n = std::min(std::strlen(name), sizeof data->cFileName - 1);
    std::memcpy(data->cFileName, name, n);
    data->cFileName[n] = 0;
    data->dwFileAttributes = e.attributes;
    return 1;
}

BOOL FindClose(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
    auto* s = static_cast<Listing*>(handle);
    auto& searches = openSearches();
    auto it = std::find(searches.rbegin(), searches.rend(), s);
    if (it != searches.rend()) searches.erase(std::next(it).base());
    delete s;
    return 1;
}

DWORD GetFileAttributesA(const char* path) {
    if (path == nullptr) return INVALID_FILE_ATTRIBUTES;
    if (const platform_files::Entry* e = platform_files::currentEntryFor(path)) return e->attributes;
    struct stat st {};
    if (!platform_files::statPath(path, &st)) return INVALID_FILE_ATTRIBUTES;
    return platform_files::attributesOf(st.st_mode);
}

BOOL GetFileAttributesExA(const char* path, GET_FILEEX_INFO_LEVELS level, void* data) {
    if (path == nullptr || data == nullptr || level != GetFileExInfoStandard) return 0;
    std::uint64_t size = 0;
    if (const platform_files::Entry* e = platform_files::currentEntryFor(path)) {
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
