/*
 * Lists a directory through the platform's find calls and splits path strings. InitDirList opens a
 * search that already holds one entry; GetNextDirFile hands that one out before advancing,
 * skipping entries the type doesn't admit. ReleaseDirList must come last.
 */
#include "fs/FileHandling.h"

#include <cstring>

namespace Quorvel {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool admits(const DirListStruct* list) {
    bool directory = (list->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    switch (list->type) {
    case eAll: return true;
    case eFile: return !directory;
    default: return directory;
    }
}

}  // namespace

DirListStruct* InitDirList(const char* path, ETypeResult type) {
    auto* list = new DirListStruct;
    list->type = type;
    list->pattern = path;
    if (!list->pattern.empty() && !isSeparator(list->pattern.back())) list->pattern += '/';
    list->first = true;
    list->pattern += "*.*";
    list->handle = FindFirstFileA(list->pattern.c_str(), &list->findData);
    if (list->handle == INVALID_HANDLE_VALUE) {
        delete list;
        return nullptr;
    }
    return list;
}

bool GetNextDirFile(DirListStruct* list, std::string& name) {
    if (list->first) {
        // FindFirstFileA has already filled findData, so advancing here would lose the first
        // entry.
        list->first = false;
    } else if (!FindNextFileA(list->handle, &list->findData)) {
        return false;
    }
    while (!admits(list)) {
        if (!FindNextFileA(list->handle, &list->findData)) return false;
    }
    name = list->findData.cFileName;
    return true;
}

void ReleaseDirList(DirListStruct* list) {
    FindClose(list->handle);
    delete list;
}

bool isDir(const char* path) { return (GetFileAttributesA(path) & FILE_ATTRIBUTE_DIRECTORY) != 0; }

void ParseFileName(char* path, std::string& directory, std::string& baseName, std::string& extension) {
    std::size_t len = std::strlen(path);
    if (len == 0) {
        extension = "";
        baseName = "";
        directory = "";
        return;
    }
    std::size_t pos = len - 1;
    std::size_t count = 0;
    bool dotMet = false;
    while (pos != 0 && !isSeparator(path[pos])) {
        // Scanning from the right, just the last dot splits: "a.tar.gz" gives "gz" and "a.tar".
        if (path[pos] == '.' && !dotMet) {
            extension.assign(path + pos + 1, len - pos - 1);
            count = 0;
            dotMet = true;
        } else {
            ++count;
        }
        --pos;
    }
    if (!isSeparator(path[pos])) {
        // The loop stops at index 0 without counting it, hence the + 1; ".txt" is thus all base
        // name.
        baseName.append(path, count + 1);
        directory = "";
    } else {
        baseName.append(path + pos + 1, count);
        // For "a/b.txt", 7 - 1 - 3 - 1 = 2 gives "a/", separator kept. Text left in either string
        // beforehand would spoil this length.
        std::size_t dirLen = len - baseName.size() - extension.size() - (dotMet ? 1 : 0);
        directory.append(path, dirLen);
    }
}

}  // namespace Quorvel
