// Inside the file facility: the listing a search holds, shared by the POSIX
// implementation and the parallel pre-scan that reads listings ahead of time.
// Nothing above platform/ includes this header.
#pragma once

#include "platform/files.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace platform_files {

// One entry of a listing. `attributes` is INVALID_FILE_ATTRIBUTES when the
// stat failed (the entry vanished since readdir saw it).
struct Entry {
    std::uint64_t size;
    std::uint32_t nameOffset;
    std::uint32_t attributes;
    std::uint8_t flags;
    std::uint16_t nameLength;  // bytes of the name, without its terminator
};

// Entry flags.
constexpr std::uint8_t kStated = 1;       // a real entry (not "." or ".."): its stat was taken
constexpr std::uint8_t kOtherDevice = 2;  // lies on another file system than its directory

struct SnapDir;

// A directory read whole: its entries in readdir order, their names packed in
// one buffer. The entries and names are either the listing's own (a directory
// read when its search started) or borrowed from a pre-scan.
struct Listing {
    // The search's directory part as it was given.
    std::string directory;
    const Entry* entries = nullptr;
    std::size_t count = 0;
    const char* names = nullptr;
    // Index of the entry the next FindNextFileA delivers.
    std::size_t next = 0;
    // The directory, still open, so that its subdirectories open relative to
    // it; -1 once closed (descriptors are kept for a limited depth only).
    int fd = -1;
    // The device the directory lies on.
    std::uint64_t device = 0;
    // The pre-scan's record of this directory, or null.
    const SnapDir* snap = nullptr;

    std::vector<Entry> ownEntries;
    std::vector<char> ownNames;

    const char* nameOf(const Entry& e) const { return names + e.nameOffset; }
    std::string_view nameViewOf(const Entry& e) const { return {names + e.nameOffset, e.nameLength}; }
    // The entry FindNextFileA delivered last, or null.
    const Entry* current() const { return next == 0 || next > count ? nullptr : &entries[next - 1]; }
};

// The attribute word for a file of mode `mode` (st_mode).
std::uint32_t attributesOf(unsigned mode);

// Opens `path` with `flags` (O_CLOEXEC added), also when it is longer than
// PATH_MAX. Returns a descriptor the caller closes, or -1.
int openPath(const char* path, int flags);

// lstat of `path`, also when it is longer than PATH_MAX. Returns true on success.
bool statPath(const char* path, struct stat* st);

// True when the file system of the directory open on `fd` is a kernel
// pseudo-filesystem, which is never listed.
bool isPseudoFilesystem(int fd);

// Reads the names of the next entries of the directory open on `fd` (one
// buffer of them), in readdir order, appending to `entries` and `names`
// (containers of Entry and of char). "." and ".." come out complete
// (directories of size 0); every other entry still needs statEntries. Returns
// false once no entry is left; a read error ends the listing like its end.
template <typename Entries, typename Names>
bool readSomeNames(int fd, Entries& entries, Names& names) {
    // One buffer per thread: the pre-scan reads on several.
    alignas(8) static thread_local char buffer[32768];
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    for (ssize_t at = 0; at < got;) {
        const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
        at += d->d_reclen;
        const char* name = d->d_name;
        Entry e{};
        e.nameOffset = static_cast<std::uint32_t>(names.size());
        // Always directories; nobody asks for their sizes, so no stat.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            e.attributes = FILE_ATTRIBUTE_DIRECTORY;
        std::size_t length = std::strlen(name);  // at most NAME_MAX
        e.nameLength = static_cast<std::uint16_t>(length);
        entries.push_back(e);
        names.insert(names.end(), name, name + length + 1);
    }
    return true;
}

// Reads the names of every entry of the directory open on `fd`, as
// readSomeNames does. Does not close `fd`.
template <typename Entries, typename Names>
void readNames(int fd, Entries& entries, Names& names) {
    while (readSomeNames(fd, entries, names)) {
    }
}

// Weighs the entries [first, last) read by readSomeNames from the directory open
// on `fd`, which lies on `device`: one fstatat each, relative to `fd`, links not
// followed. Returns false when the directory can be read but not searched (its
// entries can't be weighed); those entries are then meaningless.
inline bool statEntries(int fd, std::uint64_t device, Entry* first, Entry* last, const char* names) {
    struct stat st {};
    for (Entry* e = first; e != last; ++e) {
        if (e->attributes == FILE_ATTRIBUTE_DIRECTORY && e->flags == 0) continue;  // "." or ".."
        if (fstatat(fd, names + e->nameOffset, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e->size = static_cast<std::uint64_t>(st.st_size);
            e->attributes = attributesOf(st.st_mode);
            e->flags = static_cast<std::uint64_t>(st.st_dev) == device ? kStated : kStated | kOtherDevice;
        } else if (errno == EACCES) {
            return false;
        } else {
            // Vanished since getdents saw it.
            e->size = 0;
            e->attributes = INVALID_FILE_ATTRIBUTES;
            e->flags = kStated;
        }
    }
    return true;
}

// Reads and weighs every entry of the directory open on `fd`: each buffer of
// names is weighed as soon as it is read, while what it touched is still in
// the processor's caches. Returns as statEntries does. Does not close `fd`.
template <typename Entries, typename Names>
bool readEntries(int fd, std::uint64_t device, Entries& entries, Names& names) {
    std::size_t weighed = 0;
    while (readSomeNames(fd, entries, names)) {
        if (!statEntries(fd, device, entries.data() + weighed, entries.data() + entries.size(), names.data()))
            return false;
        weighed = entries.size();
    }
    return true;
}

// When `path` names the entry that the search `s` delivered last (its
// directory part, a separator unless it ends in one, the name, and, when
// `directoryForm`, an optional trailing separator), returns that entry.
const Entry* currentEntryNamed(const Listing& s, std::string_view path, bool directoryForm);

// The searches open right now, in the order they were started; the scan keeps
// one per level, so the innermost one is normally the last.
std::vector<Listing*>& openSearches();

// A pre-scan's answer for the search of `directory`.
enum class SnapshotAnswer {
    unknown,   // not pre-scanned: read it from the file system
    unlisted,  // pre-scanned, and it can't be listed
    listed,    // pre-scanned: `out` now borrows its entries
};
SnapshotAnswer takeSnapshotListing(std::string_view directory, Listing& out);

// True while a pre-scan's threads may be holding descriptors.
bool prescanRunning();

}  // namespace platform_files
