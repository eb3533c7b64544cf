// Whole-file facility: a file read at once into memory, and a file written
// whole that replaces its target only once it is complete.
#pragma once

#include <cstddef>
#include <string>

// Reads all of the file `path` (any kind that can be read: a regular file, a
// FIFO, a device) into *data, replacing what it held; a null `path` reads
// standard input to its end. Returns 0, or the errno value that stopped it
// (nothing is kept then).
int ReadWholeFile(const char* path, std::string* data);

// A file written from start to end that appears under its name only when it
// is complete: it is written to a new file of its own in the target's folder
// and renamed over the target at the end, so that a failed write never leaves
// half a file where the old one was; it keeps the old file's mode. A target
// that is a link is written through (the file it names is replaced). Writing
// to standard output, or to a target that is a device or a FIFO, goes
// straight there. Owned by one thread.
class ReplacementFile {
public:
    ReplacementFile() = default;
    // An open file that was not committed is removed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Starts the file that will replace `target`, or standard output when
    // `target` is null. Returns 0, or the errno value that stopped it.
    int open(const char* target);
    // Appends `size` bytes. Returns 0, or the errno value of the first write
    // that failed (every later call then fails the same).
    int write(const char* data, std::size_t size);
    // Closes the file and renames it over its target (for standard output:
    // nothing more). Returns 0, or the errno value that stopped it (also that
    // of an earlier write); the target is then as it was and the new file is
    // gone.
    int commit();

private:
    void discard();
    int fd_ = -1;
    bool toOutput_ = false;
    bool owned_ = false;  // fd_ is a device opened here, closed here
    int error_ = 0;
    std::string target_;
    std::string temporary_;
};
