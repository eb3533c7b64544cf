// File facility: directory searches and entry attributes by path, in the
// shape the directory listing utility (fs/) uses, implemented over POSIX.
//
// Nothing of POSIX is visible here. Every call that can fail is checked inside
// the layer and turned into the failure value named in its contract.
#pragma once

#include <cstdint>

using DWORD = std::uint32_t;
using BOOL = int;
using HANDLE = void*;

// The invalid search handle: every bit set.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// Bit of the attribute word that marks a directory.
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
// Attribute word of a regular file.
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// Attribute word of a FIFO, a socket or a device node.
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
// Attribute word of a symbolic link (never followed).
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// The failure value of GetFileAttributesA: every bit set.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// One entry of a search: its attribute word and its bare name (a Linux name
// has at most 255 bytes, so it always fits with its terminator).
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    char cFileName[256];
};

// The attribute data of one entry: its size split in two 32-bit halves.
struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// Starts a search of the directory part of `pattern` (everything before its
// last component, which must be "*.*"; an empty directory part is the working
// directory; a final link is followed) and stores its first entry in *data.
// The directory is read whole, every entry weighed, and closed before the call
// returns, so an open search holds no descriptor and searches are independent.
// Returns a handle owned by the caller until FindClose, or INVALID_HANDLE_VALUE
// when the directory can't be read or searched, isn't one, or is a kernel
// pseudo-filesystem.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);

// Stores the next entry of the search `handle` in *data, in readdir order.
// Returns non-zero when it did, zero when no entry is left (*data unchanged).
BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data);

// Ends the search `handle` and frees everything it holds; the handle is dead
// afterwards. Returns non-zero; zero for INVALID_HANDLE_VALUE or a null handle.
BOOL FindClose(HANDLE handle);

// The attribute word of the entry `path`, read without following a final
// symbolic link (lstat, also past PATH_MAX): exactly one of the
// FILE_ATTRIBUTE_ values above, or INVALID_FILE_ATTRIBUTES when it can't be read.
DWORD GetFileAttributesA(const char* path);

// Fills *data with the size of the entry `path` (lstat, also past PATH_MAX: no
// final link followed; a link has its own size). `level` must be
// GetFileExInfoStandard. Returns non-zero on success, zero when the attributes
// can't be read (*data then unchanged).
BOOL GetFileAttributesExA(const char* path, GET_FILEEX_INFO_LEVELS level, void* data);
