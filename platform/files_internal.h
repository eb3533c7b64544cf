// Inside the file facility: the listing a search holds, shared by the POSIX
// implementation and the parallel pre-scan that fills listings ahead of time.
// Nothing above platform/ includes this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct stat;

namespace platform_files {

// One entry of a listing. `known` is false for "." and "..", which are never
// stat'ed; `attributes` is INVALID_FILE_ATTRIBUTES when the stat failed.
struct Entry {
    std::uint32_t nameOffset;
    std::uint32_t attributes;
    bool known;
    std::uint64_t size;
};

// A directory read whole: its entries in readdir order, their names packed in
// one buffer. `directory` is the search's directory part as it was given;
// `next` the index of the entry the next FindNextFileA delivers.
struct Listing {
    std::string directory;
    std::vector<Entry> entries;
    std::vector<char> names;
    std::size_t next = 0;

    void add(const char* name, std::uint32_t attributes, std::uint64_t size, bool known);
    const char* nameOf(const Entry& e) const { return names.data() + e.nameOffset; }
};

// The attribute word for a file of mode `mode` (st_mode).
std::uint32_t attributesOf(unsigned mode);

// Opens `path` with `flags` (O_CLOEXEC added), also when it is longer than
// PATH_MAX. Returns a descriptor the caller closes, or -1.
int openPath(const char* path, int flags);

// lstat of `path`, also when it is longer than PATH_MAX. Returns true on success.
bool statPath(const char* path, struct stat* st);

// Reads the directory open on `fd` (taking ownership of it and closing it) into
// `out`. Returns false when it can't be read.
bool readDirectory(int fd, Listing& out);

// Reads the directory `directory` (empty: the working directory) into a new
// listing owned by the caller; null when it can't be listed or is a kernel
// pseudo-filesystem.
Listing* openListing(const char* directory);

// When a pre-scan holds the listing of `directory`, hands it over (owned by the
// caller from then on) and forgets it; null otherwise.
Listing* takeSnapshotListing(const std::string& directory);

}  // namespace platform_files
