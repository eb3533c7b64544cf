// Directory facility: directories by descriptor, read a buffer of names at a
// time and weighed entry by entry relative to the open directory, implemented
// over POSIX.
//
// A directory is an `int` descriptor owned by whoever opened it, closed with
// CloseDirectory. Nothing of POSIX is visible here; every call that can fail
// is checked inside and turned into the failure value named in its contract.
#pragma once

#include <cstddef>
#include <cstdint>

// The kind of an entry, as an attribute word with the values of the
// FILE_ATTRIBUTE_ words of files.h: exactly one of these.
constexpr std::uint32_t kDirectoryAttribute = 0x10;
constexpr std::uint32_t kDeviceAttribute = 0x40;  // a FIFO, a socket or a device node
constexpr std::uint32_t kNormalAttribute = 0x80;  // a regular file
constexpr std::uint32_t kLinkAttribute = 0x400;   // a symbolic link, never followed
// Every bit set: the kind could not be read.
constexpr std::uint32_t kUnknownAttributes = 0xFFFFFFFFu;

// What an open call returns when the process or the system has no descriptor
// left (EMFILE, ENFILE), as opposed to -1 for every other failure: the caller
// may give some back and try again.
constexpr int kOutOfDescriptors = -2;

// Opens the directory `path` for reading, also when `path` is longer than
// PATH_MAX (it is then resolved a piece at a time, each shorter than
// PATH_MAX); "" is the working directory. A final symbolic link is followed
// when `followLink`, and fails the call otherwise. Returns a descriptor the
// caller closes with CloseDirectory, kOutOfDescriptors, or -1 (missing, not a
// directory, a link, no permission, a name longer than PATH_MAX).
int OpenDirectoryPath(const char* path, bool followLink);

// Opens the entry `name` (one component) of the directory open on `parent` as
// a directory, never following a link, so that what was seen as a directory
// and has been replaced by a link since is not entered. `parent` stays open
// and owned by its caller. Returns as OpenDirectoryPath does.
int OpenSubdirectory(int parent, const char* name);

// Closes a descriptor from OpenDirectoryPath or OpenSubdirectory; a negative
// one is ignored.
void CloseDirectory(int fd);

// Stores in *device the device the directory open on `fd` lies on. Returns
// false, *device unchanged, when it can't be read.
bool DirectoryDevice(int fd, std::uint64_t* device);

// Stores in *device and *inode what tells the directory open on `fd` from
// every other one while it exists, so that a directory reached again another
// way can be checked to be the same. Returns false, both unchanged, when they
// can't be read.
bool DirectoryIdentity(int fd, std::uint64_t* device, std::uint64_t* inode);

// True when the directory open on `fd` lies on a kernel pseudo-filesystem
// (proc, sysfs, devtmpfs, cgroup and the like), whose sizes are not disk
// space and whose trees can be endless: such a directory is never listed.
// tmpfs holds real files and is not one. False when it can't be told.
bool IsPseudoFilesystem(int fd);

// The attribute word of a file of mode `mode` (st_mode): directory, regular
// file, symbolic link, or device for the rest (FIFOs, sockets, device nodes).
std::uint32_t AttributesOf(unsigned mode);

// The attribute word and size of one entry, as lstat gives them.
struct EntryStat {
    std::uint32_t attributes;
    std::uint64_t size;
};

// Reads the attributes of the entry `path` without following a final link
// (a link has its own size), also when `path` is longer than PATH_MAX; "" is
// the working directory. Returns false, *out unchanged, when they can't be read.
bool StatPath(const char* path, EntryStat* out);

// One entry of a listing. The name lives in a buffer of names beside the
// entries, at `nameOffset`, `nameLength` bytes and a terminator.
struct DirectoryEntry {
    std::uint64_t size;
    std::uint32_t nameOffset;
    // kUnknownAttributes when its stat failed (it vanished since the names
    // were read); kDirectoryAttribute for "." and "..".
    std::uint32_t attributes;
    std::uint8_t flags;
    std::uint16_t nameLength;
};

// Entry flags.
constexpr std::uint8_t kStated = 1;       // a real entry (not "." or ".."): it was weighed
constexpr std::uint8_t kOtherDevice = 2;  // lies on another file system than its directory
constexpr std::uint8_t kSeveralLinks = 4; // not a directory, and has more than one hard link

// True for "." and "..", which are never weighed.
inline bool IsDotEntry(const DirectoryEntry& e) { return (e.flags & kStated) == 0; }

// One buffer of names read from a directory: one getdents64 call's worth.
// Holds no descriptor; lives as long as its owner keeps it (32 KiB, best kept
// off small stacks).
class NameBatch {
public:
    // Reads the next names of the directory open on `fd` into the batch,
    // replacing what it held. Returns false once no name is left; a read
    // error ends the listing as its end does.
    bool read(int fd);
    // The next name of the batch, its length (at most 255) in *length, or
    // null once the batch is used up. Valid until the next read.
    const char* next(std::size_t* length);

private:
    alignas(8) char buffer_[32768];
    std::size_t size_ = 0;
    std::size_t at_ = 0;
};

// Reads the next buffer of names of the directory open on `fd` with `batch`,
// appending one entry per name to `entries` and the names, each with its
// terminator, to `names` (containers of DirectoryEntry and of char, in
// readdir order). "." and ".." come out complete (directories of size 0);
// every other entry is still to be weighed (WeighEntries). Returns false once
// no name is left.
template <typename Entries, typename Names>
bool ReadSomeNames(int fd, NameBatch& batch, Entries& entries, Names& names) {
    if (!batch.read(fd)) return false;
    std::size_t length = 0;
    while (const char* name = batch.next(&length)) {
        DirectoryEntry e{};
        e.nameOffset = static_cast<std::uint32_t>(names.size());
        e.nameLength = static_cast<std::uint16_t>(length);
        if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'))) e.attributes = kDirectoryAttribute;
        entries.push_back(e);
        names.insert(names.end(), name, name + length + 1);
    }
    return true;
}

// Reads the names of every entry of the directory open on `fd`, as
// ReadSomeNames does. `fd` stays open.
template <typename Entries, typename Names>
void ReadNames(int fd, NameBatch& batch, Entries& entries, Names& names) {
    while (ReadSomeNames(fd, batch, entries, names)) {
    }
}

// Weighs the entries [first, last) of the directory open on `fd`, which lies
// on `device`: one fstatat each relative to `fd`, links not followed, "." and
// ".." skipped. Each gets its size (apparent or allocated, as
// SetWeighAllocated says), attribute word and flags; one that
// vanished gets size 0 and kUnknownAttributes. Returns false when the
// directory can be read but not searched (no entry can be weighed); the
// entries are then meaningless.
bool WeighEntries(int fd, std::uint64_t device, DirectoryEntry* first, DirectoryEntry* last, const char* names);

// Reads and weighs every entry of the directory open on `fd`: each buffer of
// names is weighed as soon as it is read, while what it touched is still in
// the processor's caches. Returns as WeighEntries does. `fd` stays open.
template <typename Entries, typename Names>
bool ReadEntries(int fd, std::uint64_t device, NameBatch& batch, Entries& entries, Names& names) {
    std::size_t weighed = 0;
    while (ReadSomeNames(fd, batch, entries, names)) {
        if (!WeighEntries(fd, device, entries.data() + weighed, entries.data() + entries.size(), names.data()))
            return false;
        weighed = entries.size();
    }
    return true;
}

// What WeighEntries gives as an entry's size, for the whole process: its
// apparent size (st_size, the default) or, with `allocated`, the bytes
// allocated to it (st_blocks x 512). Set before a scan starts, never while
// one runs.
void SetWeighAllocated(bool allocated);

// Everything an export records of one entry, as lstat gives it.
struct EntryDetails {
    std::uint32_t attributes;  // as AttributesOf gives it
    std::uint64_t size;        // apparent size, st_size
    std::uint64_t allocated;   // st_blocks x 512
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t links;
};

// Reads the details of the entry `name` (one component) of the directory open
// on `fd`, not following a link. Returns false, *out unchanged and errno set,
// when they can't be read.
bool ReadEntryDetails(int fd, const char* name, EntryDetails* out);

// Reads the details of `path`, following a final link when `followLink`, also
// when `path` is longer than PATH_MAX; "" is the working directory. Returns
// false, *out unchanged, when they can't be read.
bool ReadPathDetails(const char* path, bool followLink, EntryDetails* out);
