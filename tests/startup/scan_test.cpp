/*
 * Builds small directory trees on disk, scans them through loadTree and compares nodes, weights
 * and the depth in profmax_val with what was put there. Sizes of directories and links are taken
 * from lstat and the order from readdir, because both depend on the file system. The fixture's
 * scan frees the previous global tree first, so node pointers from one scan are dead after the
 * next. Where a test needs fewer rights or a lower descriptor limit, it scans in a child process
 * and judges by the exit status, which leaves the test process as it was.
 */
#include "app/startup.h"
#include "support/fixture.h"
#include "support/loaded_tree.h"

#include <gtest/gtest.h>

#include <climits>
#include <dirent.h>
#include <sys/resource.h>
#include <vector>

namespace {

// The names as the file system lists them, unsorted, without the two dot entries. `path` must be a
// directory that can be opened.
std::vector<std::string> readdirOrder(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

// Uses lstat so that a link gives its own size, not that of its target; `st` starts zeroed, so a
// path that can't be read gives 0.
std::uint64_t ownSize(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_size);
}

// Compares names, so it works whatever order the listing had. Gives null when no child matches:
// chained calls count on the name being there.
Tree::SNode* child(Tree::SNode* node, const std::string& name) {
    for (unsigned i = 0; i < node->getNbChild(); ++i)
        if (name == node->getChild(static_cast<int>(i))->getName()) return node->getChild(static_cast<int>(i));
    return nullptr;
}

// Each test scans into the global tree; it is replaced here between tests.
using Scan = LoadedTreeTest;

TEST_F(Scan, BuildsTheTreeInListingOrderWithSumsAndDepth) {
    fixture::makeDir(dir / "a");
    fixture::makeDir(dir / "a/deep");
    fixture::makeFile(dir / "a/deep/f", 7);
    fixture::makeFile(dir / "a/g", 100);
    fixture::makeFile(dir / "b", 1000);
    fixture::makeFile(dir / ".hidden", 10000);
    Tree::SNode* root = scan(dir.path());

    EXPECT_STREQ(root->getName(), dir.path().c_str());
    std::vector<std::string> names;
    for (unsigned i = 0; i < root->getNbChild(); ++i) names.emplace_back(root->getChild(static_cast<int>(i))->getName());
    EXPECT_EQ(names, readdirOrder(dir.path()));
    // 7 + 100 + 1000 + 10000: each file has its own decimal place, so a lost or doubled one shows
    // in the sum. The directories' own sizes are not part of it.
    EXPECT_EQ(root->weight, 11107);
    EXPECT_EQ(child(root, "a")->weight, 107);
    EXPECT_EQ(child(child(root, "a"), "deep")->weight, 7);
    EXPECT_EQ(child(root, ".hidden")->weight, 10000);
    // The root is at 0, a at 1, deep at 2 and its file f at 3.
    EXPECT_EQ(profmax_val, 3);
}

TEST_F(Scan, DepthCountsLevelsBelowTheRoot) {
    // A path that doesn't exist still gives a root node, just one without children.
    scan(dir / "missing");
    EXPECT_EQ(tree->getRoot()->getNbChild(), 0u);
    EXPECT_EQ(profmax_val, 0);

    fixture::makeFile(dir / "f1", 1);
    fixture::makeFile(dir / "f2", 2);
    scan(dir.path());
    EXPECT_EQ(profmax_val, 1);

    fixture::makeDir(dir / "d");
    fixture::makeDir(dir / "d/e");
    scan(dir.path());
    EXPECT_EQ(profmax_val, 2);  // d/e is empty: a leaf at depth 2
}

TEST_F(Scan, LeavesKeepTheirOwnSizes) {
    fixture::makeDir(dir / "empty");
    fixture::makeDir(dir / "zeros");
    fixture::makeFile(dir / "zeros/a", 0);
    fixture::makeFile(dir / "zeros/b", 0);
    // Sizes around 2^32, which 32 bits can't hold: cut to 32 bits, 4294967296 would become 0 and
    // 5368709120 would become 1073741824. The files are sparse and take hardly any disk space.
    fixture::makeFile(dir / "max32", 4294967295ull);
    fixture::makeFile(dir / "4gib", 4294967296ull);
    fixture::makeFile(dir / "5gib", 5368709120ull);
    Tree::SNode* root = scan(dir.path());

    // A directory without entries keeps the size lstat gives for it, but one with entries weighs
    // their sum, even when that is 0 as for zeros.
    EXPECT_EQ(child(root, "empty")->weight, ownSize(dir / "empty"));
    EXPECT_EQ(child(root, "zeros")->weight, 0);
    EXPECT_EQ(child(root, "max32")->weight, 4294967295.0);
    EXPECT_EQ(child(root, "4gib")->weight, 4294967296.0);
    EXPECT_EQ(child(root, "5gib")->weight, 5368709120.0);
    EXPECT_EQ(root->weight, ownSize(dir / "empty") + 4294967295.0 + 4294967296.0 + 5368709120.0);
}

TEST_F(Scan, LinksAreLeavesWithTheirOwnSize) {
    fixture::makeDir(dir / "d");
    fixture::makeFile(dir / "d/f", 5);
    fixture::makeLink("..", dir / "d/up");            // a loop if followed
    fixture::makeLink("nowhere", dir / "d/dangling");  // dangling
    fixture::makeLink("self", dir / "d/self");         // a link to itself
    Tree::SNode* root = scan(dir.path());
    Tree::SNode* d = child(root, "d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getNbChild(), 4u);
    for (const char* link : {"up", "dangling", "self"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(child(d, link)->getNbChild(), 0u);
        EXPECT_EQ(child(d, link)->weight, ownSize(dir / "d/" + link));
    }
    // d is at 1 and its entries at 2; following "up" would have gone deeper.
    EXPECT_EQ(profmax_val, 2);
}

TEST_F(Scan, TrailingSeparatorAndAFileAsRoot) {
    fixture::makeDir(dir / "d");
    fixture::makeFile(dir / "d/f", 9);
    Tree::SNode* root = scan(dir.path() + "/");
    EXPECT_EQ(root->weight, 9);
    EXPECT_EQ(child(child(root, "d"), "f")->weight, 9);

    // The same file that weighs 9 as an entry of d weighs 0 when it is the root itself.
    root = scan(dir / "d/f");
    EXPECT_EQ(root->getNbChild(), 0u);
    EXPECT_EQ(root->weight, 0);  // a root that can't be listed weighs nothing
    EXPECT_EQ(profmax_val, 0);
}

TEST_F(Scan, EmptyPathScansTheWorkingDirectoryByBareNames) {
    // A folder named like a system directory must be this one, not /usr.
    fixture::makeDir(dir / "usr");
    fixture::makeFile(dir / "usr/mine", 42);
    fixture::makeFile(dir / "top", 8);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    Tree::SNode* root = scan("");
    // Done before the checks below: a failing ASSERT leaves the test at once, and the process
    // would remain in a directory about to be removed.
    ASSERT_EQ(chdir(old), 0);
    EXPECT_STREQ(root->getName(), "");
    ASSERT_NE(child(root, "usr"), nullptr);
    EXPECT_EQ(child(root, "usr")->getNbChild(), 1u);
    // 42 from usr/mine and 8 from top.
    EXPECT_EQ(root->weight, 50);
}

TEST_F(Scan, UnreadableEntriesStayLeavesAndNothingElseIsLost) {
    fixture::makeDir(dir / "closed");
    fixture::makeFile(dir / "closed/hidden", 1000);
    fixture::makeDir(dir / "nosearch");
    fixture::makeFile(dir / "nosearch/x", 1000);
    fixture::makeFile(dir / "secret", 33);
    fixture::makeFile(dir / "open", 44);
    chmod((dir / "closed").c_str(), 0);
    // Read without search permission: the names can be listed, but lstat on an entry fails.
    chmod((dir / "nosearch").c_str(), 0444);
    chmod((dir / "secret").c_str(), 0);
    // mkdtemp leaves the top directory to its owner alone; nobody has to be able to list and
    // search it for the scan to find the four entries.
    chmod(dir.path().c_str(), 0755);
    std::uint64_t closedSize = ownSize(dir / "closed");
    std::uint64_t nosearchSize = ownSize(dir / "nosearch");
    // Permissions don't bind root: scan as an unprivileged user.
    std::string path = dir.path();
    int status = fixture::runAsNobody([&] {
        Tree::SNode* root = scan(path);
        // Reading an entry's size takes search permission on the directory above it, not
        // permission on the entry, so secret still weighs 33 with mode 0. closed can't be listed:
        // it keeps its own size and the 1000 bytes inside don't count.
        bool ok = root->getNbChild() == 4 && child(root, "closed")->getNbChild() == 0 &&
                  child(root, "closed")->weight == closedSize && child(root, "secret")->weight == 33 &&
                  child(root, "open")->weight == 44;
        // A directory that can be read but not searched can't weigh its
        // entries: it stays a leaf of its own size too.
        Tree::SNode* ns = child(root, "nosearch");
        ok = ok && ns->getNbChild() == 0 && ns->weight == nosearchSize;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(Scan, ChainDeeperThanTheDescriptorLimit) {
    std::string p = dir.path();
    for (int i = 0; i < 200; ++i) {
        p += "/d";
        fixture::makeDir(p);
    }
    fixture::makeFile(p + "/bottom", 77);
    std::string path = dir.path();
    // Each limit is tried with 1 thread and with 0, which stands for one per processor.
    struct Case {
        rlim_t descriptors;
        unsigned threads;
    };
    // 20 descriptors: fewer than the scan keeps open, let alone the readers.
    for (Case c : {Case{64, 1}, Case{64, 0}, Case{20, 1}, Case{20, 0}}) {
        SCOPED_TRACE(std::to_string(c.descriptors) + " descriptors, threads " + std::to_string(c.threads));
        // The limit is lowered in a forked child so that it doesn't bind the test process. The
        // child leaves through _exit, which runs no destructors: its copy of `dir` must not remove
        // the tree the next case scans.
        pid_t pid = fork();
        if (pid == 0) {
            rlimit lim{c.descriptors, c.descriptors};
            setrlimit(RLIMIT_NOFILE, &lim);
            Tree::SNode* root = scan(path, c.threads);
            // The 200 directories take depths 1 to 200 and bottom is at 201. Its 77 bytes reach
            // the root only if no level was dropped on the way.
            _exit(root->weight == 77 && profmax_val == 201 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(Scan, PathLongerThanPathMax) {
    // 30 levels of 200-byte names: over 6000 bytes from the root.
    std::string name(200, 'n');
    // Built one level at a time relative to a descriptor, since mkdir and open refuse a path
    // longer than PATH_MAX. Each level's descriptor is closed once the next one is open.
    int fd = open(dir.path().c_str(), O_DIRECTORY);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_DIRECTORY);
        close(fd);
        fd = next;
    }
    int f = openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(f, 12345), 0);
    close(f);
    close(fd);
    Tree::SNode* root = scan(dir.path());
    EXPECT_EQ(root->weight, 12345);
    // 30 directories and the file below the last one.
    EXPECT_EQ(profmax_val, 31);
}

TEST_F(Scan, PopulateNodeAddsTheEntriesOfAPathToANode) {
    // Into a node of a tree of its own, the weights left as the scan found
    // them: no sums, the node's own weight untouched.
    fixture::makeDir(dir / "d");
    fixture::makeFile(dir / "d/f", 3);
    fixture::makeDir(dir / "d/e");
    fixture::makeFile(dir / "d/e/g", 4);
    fixture::makeLink("e", dir / "d/l");
    Tree t;
    Tree::SNode* node = t.addRoot("anything");
    // A value no size can have, so the check after the call shows whether the node's weight was
    // written.
    node->weight = -1;
    PopulateNode(node, (dir / "d").c_str());
    EXPECT_EQ(node->weight, -1);
    ASSERT_EQ(node->getNbChild(), 3u);
    EXPECT_EQ(child(node, "f")->weight, 3);
    // e has a child of 4 bytes and still carries its own size: PopulateNode leaves the summing
    // undone, unlike loadTree, whose directories weigh what they hold.
    EXPECT_EQ(child(node, "e")->weight, ownSize(dir / "d/e"));
    ASSERT_EQ(child(node, "e")->getNbChild(), 1u);
    EXPECT_EQ(child(child(node, "e"), "g")->weight, 4);
    // l points to the directory e, yet gets no children: links aren't followed here either.
    EXPECT_EQ(child(node, "l")->getNbChild(), 0u);

    // FileSize: a link's own size, and 1 with the size untouched for a path
    // that can't be read.
    std::uint64_t size = 99;
    EXPECT_EQ(FileSize((dir / "d/l").c_str(), &size), 0);
    EXPECT_EQ(size, ownSize(dir / "d/l"));
    // Set again because the successful call above overwrote it.
    size = 99;
    EXPECT_EQ(FileSize((dir / "d/missing").c_str(), &size), 1);
    EXPECT_EQ(size, 99u);
}

}  // namespace
