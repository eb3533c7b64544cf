/*
 * Checks directory listing and attribute queries against a small temporary tree and against what
 * readdir, or a size set by hand, says about the same entries. A listing is opened with a path and
 * an entry type, stepped one name at a time until the step fails, then released; two helpers run
 * that cycle and the plain readdir loop so that their results can be compared whole, order
 * included. The later tests keep a listing open while the disk changes, open two at once, go
 * beyond the path length limit and try directories that can't be opened.
 */
#include "fs/FileHandling.h"
#include "platform/files.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <dirent.h>
#include <set>
#include <vector>

namespace {

using namespace Quorvel;

// A refused listing comes back as the single name "<null>", so a comparison tells it apart from a
// directory that opened but had nothing of the asked type, which gives an empty vector.
std::vector<std::string> listAll(const std::string& path, ETypeResult type) {
    std::vector<std::string> names;
    DirListStruct* list = InitDirList(path.c_str(), type);
    if (list == nullptr) return {"<null>"};
    std::string name;
    while (GetNextDirFile(list, name)) names.push_back(name);
    ReleaseDirList(list);
    return names;
}

// The names readdir gives for `path`, in its order.
std::vector<std::string> readdirOrder(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::makeDir(dir / "sub");
        fixture::makeDir(dir / ".hidden-dir");
        fixture::makeFile(dir / "noext", 3);
        fixture::makeFile(dir / "a.txt", 5);
        fixture::makeFile(dir / ".hidden", 1);
        // The target is relative to the link's own directory, so it leads to the "sub" made above.
        fixture::makeLink("sub", dir / "link-to-sub");
    }
    fixture::TempDir dir;
};

TEST_F(Listing, AllEntriesInReaddirOrderWithDotsAndHiddenOnes) {
    EXPECT_EQ(listAll(dir.path(), eAll), readdirOrder(dir.path()));
}

TEST_F(Listing, TypesFilterByTheDirectoryBit) {
    std::vector<std::string> dirs, files;
    for (const std::string& n : readdirOrder(dir.path())) {
        bool isDirectory = n == "." || n == ".." || n == "sub" || n == ".hidden-dir";
        (isDirectory ? dirs : files).push_back(n);
    }
    EXPECT_EQ(listAll(dir.path(), eDirectory), dirs);
    // A link to a directory is an entry of its own, not a directory.
    EXPECT_EQ(listAll(dir.path(), eFile), files);
}

TEST_F(Listing, FirstEntryIsFilteredToo) {
    // "." comes first from readdir on every Linux file system we meet; whatever
    // comes first, a file listing must start at the first file.
    std::vector<std::string> files = listAll(dir.path(), eFile);
    // Stops the test here when nothing was listed, because front() on an empty vector is
    // undefined.
    ASSERT_FALSE(files.empty());
    EXPECT_NE(files.front(), ".");
    EXPECT_NE(files.front(), "..");
}

TEST_F(Listing, PathsWithAndWithoutSeparatorAndTheWorkingDirectory) {
    std::vector<std::string> expected = readdirOrder(dir.path());
    EXPECT_EQ(listAll(dir.path() + "/", eAll), expected);

    // A trailing backslash gets no "/" added: on Linux it is part of a name.
    fixture::makeDir(dir / "back\\");
    fixture::makeFile(dir / "back\\/inside", 1);
    EXPECT_EQ(listAll(dir / "back\\", eFile), std::vector<std::string>{"inside"});

    char old[4096];
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the result is compared.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::vector<std::string> here = listAll("", eAll);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(here, readdirOrder(dir.path()));
}

TEST_F(Listing, FilesAndMissingPathsGiveNull) {
    EXPECT_EQ(InitDirList((dir / "a.txt").c_str(), eAll), nullptr);
    EXPECT_EQ(InitDirList((dir / "missing").c_str(), eAll), nullptr);
    // The link is followed before ".." applies, so this leads back to the temporary directory and
    // fails only on the last name.
    EXPECT_EQ(InitDirList((dir / "link-to-sub/../nothing").c_str(), eAll), nullptr);
}

TEST_F(Listing, NameUnchangedAfterTheEnd) {
    // The listing opens, yet the file filter drops both entries it holds: the very first step
    // already reports the end.
    DirListStruct* list = InitDirList((dir / "sub").c_str(), eFile);
    ASSERT_NE(list, nullptr);
    std::string name = "before";
    EXPECT_FALSE(GetNextDirFile(list, name));  // only "." and ".." in sub
    EXPECT_EQ(name, "before");
    EXPECT_FALSE(GetNextDirFile(list, name));
    ReleaseDirList(list);

    list = InitDirList(dir.path().c_str(), eAll);
    std::string last;
    std::string n;
    while (GetNextDirFile(list, n)) last = n;
    // The step that ended the loop also received n, so equality shows that it left the last name
    // in place.
    EXPECT_EQ(n, last);
    ReleaseDirList(list);
}

TEST_F(Listing, IsDirReadsTheEntryItself) {
    EXPECT_TRUE(isDir((dir / "sub").c_str()));
    EXPECT_TRUE(isDir((dir / "sub/").c_str()));
    EXPECT_FALSE(isDir((dir / "a.txt").c_str()));
    EXPECT_FALSE(isDir((dir / "link-to-sub").c_str()));
    // Attributes that can't be read count as a directory.
    EXPECT_TRUE(isDir((dir / "missing").c_str()));
    EXPECT_TRUE(isDir(""));
}

long long sizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined. High 1 and low 5 give 4294967301.
    return static_cast<long long>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

// A listing holds what its directory held when it started; attribute queries
// read the disk each time, whatever listing is open and wherever it stands.
TEST_F(Listing, AttributesAreReadFromTheDiskWhileAListingIsOpen) {
    DirListStruct* list = InitDirList(dir.path().c_str(), eAll);
    ASSERT_NE(list, nullptr);
    std::string name;
    while (GetNextDirFile(list, name) && name != "a.txt") {
    }
    ASSERT_EQ(name, "a.txt");
    fixture::makeFile(dir / "a.txt", 9);  // listed with 5 bytes
    // This name and the next differ from the listing's current one by a single trailing character,
    // so matching on a prefix would return the wrong size.
    fixture::makeFile(dir / "a.tx", 7);
    fixture::makeFile(dir / "a.txtx", 8);
    struct Case {
        std::string path;
        long long size;  // -1: the attributes can't be read
    } cases[] = {
        {dir / "a.txt", 9},
        {dir.path() + "//a.txt", 9},
        {dir / "sub/../a.txt", 9},
        {dir / "a.tx", 7},
        {dir / "a.txtx", 8},
        {dir / "a.txt/", -1},
        {dir / "missing", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(sizeOf(c.path), c.size) << c.path;
    // The open listing began while this entry existed; the query must still fail once it is gone.
    unlink((dir / "noext").c_str());
    EXPECT_EQ(GetFileAttributesA((dir / "noext").c_str()), INVALID_FILE_ATTRIBUTES);
    ReleaseDirList(list);
}

TEST_F(Listing, PathsLongerThanPathMax) {
    // 30 levels of 200-byte names: over 6000 bytes.
    std::string name(200, 'n');
    std::string deep = dir.path();
    // Each level is made relative to its parent's descriptor, because a system call refuses a path
    // longer than PATH_MAX. The parent is closed at each step, so one descriptor stays open.
    int fd = open(deep.c_str(), O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        deep += "/" + name;
    }
    int f = openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(ftruncate(f, 4321), 0);
    close(f);
    // A symbolic link's size is the length of its target text, here the six bytes of "bottom".
    ASSERT_EQ(symlinkat("bottom", fd, "link"), 0);
    close(fd);
    ASSERT_GT(deep.size(), static_cast<std::size_t>(PATH_MAX));
    EXPECT_EQ(sizeOf(deep + "/bottom"), 4321);
    EXPECT_EQ(GetFileAttributesA((deep + "/bottom").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA((deep + "/link").c_str()), FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(sizeOf(deep + "/link"), 6);  // the link's own size
    EXPECT_TRUE(isDir((deep + "/").c_str()));
    std::set<std::string> names;
    for (const std::string& n : listAll(deep, eAll)) names.insert(n);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "bottom", "link"}));
}

TEST_F(Listing, KernelPseudoFilesystemsAreNotListed) {
    EXPECT_EQ(InitDirList("/proc", eAll), nullptr);
    EXPECT_EQ(InitDirList("/proc/self", eAll), nullptr);
}

TEST_F(Listing, SeveralListingsAtOnceAreIndependent) {
    DirListStruct* outer = InitDirList(dir.path().c_str(), eAll);
    DirListStruct* inner = InitDirList((dir / "sub").c_str(), eAll);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    std::string name;
    std::multiset<std::string> seen;
    while (GetNextDirFile(outer, name)) seen.insert(name);
    // The outer listing is finished and released before the inner one is first stepped, so the
    // inner one can't rely on anything the outer one owned.
    ReleaseDirList(outer);
    while (GetNextDirFile(inner, name)) seen.insert("sub/" + name);
    ReleaseDirList(inner);
    EXPECT_EQ(seen.count("a.txt"), 1u);
    EXPECT_EQ(seen.count("sub/."), 1u);
    // The two extra names are "sub/." and "sub/..": eight from the outer directory make ten. The
    // multiset would also show a name given twice.
    EXPECT_EQ(seen.size(), readdirOrder(dir.path()).size() + 2);
}

TEST(ListingPermissions, UnreadableDirectoryGivesNull) {
    fixture::TempDir dir;
    fixture::makeDir(dir / "closed");
    ASSERT_EQ(chmod((dir / "closed").c_str(), 0), 0);
    // The parent must stay searchable for the other user, so that the refusal comes from "closed"
    // itself.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string path = dir / "closed";
    // Root ignores permission bits, so the attempt is made as nobody and its outcome returned as a
    // status, 0 meaning the listing was null.
    int status = fixture::runAsNobody([&] { return InitDirList(path.c_str(), eAll) == nullptr ? 0 : 1; });
    EXPECT_EQ(status, 0);
}

}  // namespace
