// Directory listing utility: walks one directory's entries by kind, tests
// whether a path is a directory, and splits paths.
#pragma once

#include "platform/files.h"

#include <string>

namespace Quorvel {

enum ETypeResult { eFile = 0, eDirectory = 1, eAll = 2 };

// The state of one open listing. Made only by InitDirList, freed only by
// ReleaseDirList; holds exactly one platform search between the two.
struct DirListStruct {
    HANDLE handle;
    WIN32_FIND_DATAA findData;
    bool first;
    std::string pattern;
    ETypeResult type;
};

// Opens a listing of the directory `path` ("" is the working directory) that
// yields the entries `type` admits. Returns a listing the caller must hand to
// ReleaseDirList, or null (nothing left allocated) when it can't be listed.
DirListStruct* InitDirList(const char* path, ETypeResult type);

// Moves to the next entry the listing admits. True: `name` now holds its name.
// False: no entry is left (or the platform failed); `name` is unchanged.
bool GetNextDirFile(DirListStruct* list, std::string& name);

// Closes the search and frees `list`, which must come from InitDirList.
void ReleaseDirList(DirListStruct* list);

// True when the attribute word of `path` has the directory bit; also true when
// the attributes can't be read (the failure value has every bit set).
bool isDir(const char* path);

// Splits `path` at its last separator ('/' or '\\') and the last dot of its
// last component. Callers pass three empty strings; `path` is not changed.
void ParseFileName(char* path, std::string& directory, std::string& baseName, std::string& extension);

}  // namespace Quorvel
