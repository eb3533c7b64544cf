/*
 * Splits each path of a table into directory, base name and extension and compares all three with
 * the row's expected parts.
 */
#include "fs/FileHandling.h"

#include <gtest/gtest.h>

namespace {

struct Row {
    const char* path;
    // Keeps its closing separator, as in "C:/a/".
    const char* directory;
    const char* baseName;
    // Has no dot: "file." gives "", as does ".profile", yet "dir/.profile" gives "profile".
    const char* extension;
};

TEST(ParseFileName, SplitsLikeTheTable) {
    const Row rows[] = {
        {"C:/a/b.txt", "C:/a/", "b", "txt"},
        {"b.txt", "", "b", "txt"},
        {"dir/noext", "dir/", "noext", ""},
        {"a.b/c", "a.b/", "c", ""},
        {"", "", "", ""},
        {"a.tar.gz", "", "a.tar", "gz"},
        {"file.", "", "file", ""},
        {"x/", "x/", "", ""},
        {"/x", "/", "x", ""},
        {".profile", "", ".profile", ""},
        {"dir/.profile", "dir/", "", "profile"},
        {"C:\\dir\\f.c", "C:\\dir\\", "f", "c"},
        {"a/b\\c.d/e.f", "a/b\\c.d/", "e", "f"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        std::string path = r.path;
        // Fresh for each row, so no earlier result can satisfy a check.
        std::string directory, baseName, extension;
        Quorvel::ParseFileName(path.data(), directory, baseName, extension);
        // The call got the string's own buffer, so a write to it would show here.
        EXPECT_EQ(path, r.path);
        EXPECT_EQ(directory, r.directory);
        EXPECT_EQ(baseName, r.baseName);
        EXPECT_EQ(extension, r.extension);
    }
}

}  // namespace
