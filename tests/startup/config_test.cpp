/*
 * Checks what readRootPath makes of a chemin.txt in the working directory: the path it returns and
 * whether the stream handed to it ends up open. The process enters a fresh temporary directory for
 * the call, since the file is found by a relative name. The unreadable file is tried in a child
 * process that has given up root's rights, as file modes don't stop root.
 */
#include "app/startup.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Runs readRootPath in a fresh working directory prepared by `prepare`.
template <typename Prepare>
std::string rootPathIn(Prepare prepare, bool* streamOpen = nullptr) {
    fixture::TempDir dir;
    char old[4096];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
    prepare();
    std::ifstream stream;
    std::string path = readRootPath(stream);
    if (streamOpen) *streamOpen = stream.is_open();
    // Back before `dir` is destroyed on return: otherwise the process would stand in a removed
    // directory and the next getcwd would fail.
    EXPECT_EQ(chdir(old), 0);
    return path;
}

// The size passed is the length of the content, so makeFile's ftruncate neither cuts it nor pads
// it with NUL bytes.
void writeConfig(const std::string& bytes) { fixture::makeFile("chemin.txt", bytes.size(), bytes); }

TEST(Config, FirstLineAsWritten) {
    struct Case {
        const char* what;
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"one line with LF", "/data/photos\n", "/data/photos"},
        {"no line feed", "/data/photos", "/data/photos"},
        {"CRLF", "/data/photos\r\nsecond\r\n", "/data/photos"},
        {"only the CR before the LF goes", "/x\r\r\n", "/x\r"},
        {"a lone CR at the end stays", "/x\r", "/x\r"},
        {"two lines", "first\nsecond\n", "first"},
        {"blanks kept", "  /with blanks/  \t\n", "  /with blanks/  \t"},
        {"empty file", "", ""},
        {"empty first line", "\n/second", ""},
        {"NUL byte inside", std::string("/a\0b\n", 5), std::string("/a\0b", 4)},
        {"long first line", std::string(1 << 20, 'x') + "\nrest", std::string(1 << 20, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool open = false;
        EXPECT_EQ(rootPathIn([&] { writeConfig(c.content); }, &open), c.expected);
        EXPECT_TRUE(open);  // the stream stays open for the caller
    }
}

TEST(Config, MissingOrNotARegularFileGivesAnEmptyPath) {
    // Starts true, so the false expected below has to come from the stream.
    bool open = true;
    EXPECT_EQ(rootPathIn([] {}, &open), "");
    EXPECT_FALSE(open);
    EXPECT_EQ(rootPathIn([] { fixture::makeDir("chemin.txt"); }), "");
    // A FIFO nobody writes to must not block start-up.
    EXPECT_EQ(rootPathIn([] { mkfifo("chemin.txt", 0644); }), "");
    // Reading /dev/zero never reaches a line feed or an end, so this would hang if the link's
    // target were read as a line.
    EXPECT_EQ(rootPathIn([] { fixture::makeLink("/dev/zero", "chemin.txt"); }), "");
}

TEST(Config, UnreadableFileGivesAnEmptyPath) {
    fixture::TempDir dir;
    // mkdtemp gives access to the owner alone; without this, nobody could not enter the directory
    // and the body would return 2.
    chmod(dir.path().c_str(), 0777);
    fixture::makeFile(dir / "chemin.txt", 4, "/x\n");
    chmod((dir / "chemin.txt").c_str(), 0);
    std::string path = dir.path();
    int status = fixture::runAsNobody([&] {
        if (chdir(path.c_str()) != 0) return 2;
        std::ifstream stream;
        return readRootPath(stream).empty() && !stream.is_open() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
