// The file facility over POSIX, on the directory facility: a search reads its
// whole directory when it starts (names and one fstatat per entry), so that
// the kind of every entry is known before the first is delivered; attribute
// queries are one lstat of the path each.
#include "platform/files.h"

#include "platform/directories.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kWildcard = "*.*";

// The directory facility's attribute words are delivered as they are.
static_assert(kDirectoryAttribute == FILE_ATTRIBUTE_DIRECTORY && kNormalAttribute == FILE_ATTRIBUTE_NORMAL &&
              kDeviceAttribute == FILE_ATTRIBUTE_DEVICE && kLinkAttribute == FILE_ATTRIBUTE_REPARSE_POINT &&
              kUnknownAttributes == INVALID_FILE_ATTRIBUTES);

// One open search: its directory's entries in readdir order.
struct Search {
    std::vector<DirectoryEntry> entries;
    std::vector<char> names;
    std::size_t next = 0;  // index of the entry FindNextFileA delivers next
};

// Reads the directory `directory` whole into `s`. Returns false when it can't
// be listed or searched, or is a kernel pseudo-filesystem.
bool readSearch(const std::string& directory, Search& s) {
    int fd = OpenDirectoryPath(directory.c_str(), true);
    if (fd < 0) return false;
    std::uint64_t device = 0;
    auto batch = std::make_unique<NameBatch>();
    bool listed = !IsPseudoFilesystem(fd) && DirectoryDevice(fd, &device) &&
                  ReadEntries(fd, device, *batch, s.entries, s.names);
    CloseDirectory(fd);
    return listed;
}

}  // namespace

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
    if (pattern == nullptr || data == nullptr) return INVALID_HANDLE_VALUE;
    std::string_view p(pattern);
    if (p.size() < kWildcard.size() || p.substr(p.size() - kWildcard.size()) != kWildcard)
        return INVALID_HANDLE_VALUE;
    auto search = std::make_unique<Search>();
    if (!readSearch(std::string(p.substr(0, p.size() - kWildcard.size())), *search) || search->entries.empty())
        return INVALID_HANDLE_VALUE;
    FindNextFileA(search.get(), data);
    return search.release();
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || data == nullptr) return 0;
    auto* s = static_cast<Search*>(handle);
    if (s->next >= s->entries.size()) return 0;
    const DirectoryEntry& e = s->entries[s->next++];
    std::size_t n = std::min<std::size_t>(e.nameLength, sizeof data->cFileName - 1);
    std::memcpy(data->cFileName, s->names.data() + e.nameOffset, n);
    data->cFileName[n] = 0;
    data->dwFileAttributes = e.attributes;
    return 1;
}

BOOL FindClose(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
    delete static_cast<Search*>(handle);
    return 1;
}

DWORD GetFileAttributesA(const char* path) {
    EntryStat st{};
    if (path == nullptr || !StatPath(path, &st)) return INVALID_FILE_ATTRIBUTES;
    return st.attributes;
}

BOOL GetFileAttributesExA(const char* path, GET_FILEEX_INFO_LEVELS level, void* data) {
    EntryStat st{};
    if (path == nullptr || data == nullptr || level != GetFileExInfoStandard || !StatPath(path, &st)) return 0;
    auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(data);
    out->nFileSizeHigh = static_cast<DWORD>(st.size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(st.size & 0xFFFFFFFFu);
    return 1;
}
