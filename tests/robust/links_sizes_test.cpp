// Links are leaves of their own size, never followed; hard links are one entry
// per name; sizes are exact at every width, and weightless trees lay out.
#include "robust.h"

#include <sys/statvfs.h>

namespace {

using namespace robust;

std::uint64_t linkSize(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_size);
}

TEST_F(Robust, LinksAreNeverFollowed) {
    fixture::makeFile(dir / "big", 5368709120ull);
    fixture::makeDir(dir / "d");
    fixture::makeDir(dir / "d/sub");
    fixture::makeFile(dir / "d/sub/f", 10);
    fixture::makeLink("..", dir / "d/up");                 // the parent
    fixture::makeLink(dir.path(), dir / "d/root");          // the scanned root, by absolute path
    fixture::makeLink("/", dir / "d/slash");               // the whole file system
    fixture::makeLink("loopB", dir / "d/loopA");           // a loop of two
    fixture::makeLink("loopA", dir / "d/loopB");
    fixture::makeLink("self", dir / "d/self");             // a loop of one
    fixture::makeLink("nowhere/at/all", dir / "d/dangling");
    fixture::makeLink("../big", dir / "d/tobig");          // to a 5 GiB file
    fixture::makeLink("sub", dir / "d/tosub");             // to a sibling directory
    fixture::makeLink(std::string(4000, 'x'), dir / "d/longtarget");
    // Hard links: every name is an entry with the whole size.
    fixture::makeDir(dir / "hard");
    fixture::makeFile(dir / "hard/h1", 1000);
    ASSERT_EQ(link((dir / "hard/h1").c_str(), (dir / "hard/h2").c_str()), 0);
    ASSERT_EQ(link((dir / "hard/h1").c_str(), (dir / "d/sub/h3").c_str()), 0);

    ASSERT_EQ(scanAndCompare(dir.path()), "");
    Tree::SNode* d = child(tree->getRoot(), "d");
    for (const char* l : {"up", "root", "slash", "loopA", "loopB", "self", "dangling", "tobig", "tosub", "longtarget"}) {
        SCOPED_TRACE(l);
        ASSERT_NE(child(d, l), nullptr);
        EXPECT_EQ(child(d, l)->getNbChild(), 0u);
        EXPECT_EQ(child(d, l)->weight, static_cast<double>(linkSize(dir / "d/" + l)));
    }
    EXPECT_EQ(child(tree->getRoot(), "hard")->weight, 2000);
    EXPECT_EQ(child(child(d, "sub"), "h3")->weight, 1000);
    EXPECT_EQ(profmax_val, 3);
    EXPECT_EQ(layOutAndCheckScene(), "");
}

// Whether the file system under `dir` takes a sparse file of `size` bytes.
bool sparseFits(const std::string& path, std::uint64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0) close(fd);
    if (!ok) unlink(path.c_str());
    return ok;
}

TEST_F(Robust, SizesAreExactAtEveryWidth) {
    struct Case {
        const char* name;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"empty", 0},
        {"one", 1},
        {"max32", 4294967295ull},
        {"4gib", 4294967296ull},
        {"4gib+1", 4294967297ull},
        {"5gib", 5368709120ull},
        {"1tib", 1ull << 40},
        {"16tib-4k", (1ull << 44) - 4096},  // ext4's largest with 4 KiB blocks
    };
    std::vector<std::string> made;
    for (const Case& c : cases) {
        if (sparseFits(dir / c.name, c.size)) made.push_back(c.name);
        else std::printf("the file system here takes no file of %llu bytes\n", static_cast<unsigned long long>(c.size));
    }
    ASSERT_GE(made.size(), 6u);  // up to 5 GiB must fit anywhere
    ASSERT_EQ(scanAndCompare(dir.path()), "");
    for (const Case& c : cases) {
        if (Tree::SNode* n = child(tree->getRoot(), c.name)) {
            EXPECT_EQ(n->weight, static_cast<double>(c.size)) << c.name;
        }
    }
    EXPECT_EQ(layOutAndCheckScene(), "");
}

TEST_F(Robust, WeightlessTreesLayOutWithoutNaN) {
    // Only empty files, at the root and below it, and directories of nothing
    // but empty files and empty directories of those.
    fixture::makeFile(dir / "e1", 0);
    fixture::makeFile(dir / "e2", 0);
    fixture::makeDir(dir / "zeros");
    for (int i = 0; i < 5; ++i) fixture::makeFile(dir / "zeros/" + std::to_string(i), 0);
    fixture::makeDir(dir / "zeros/deeper");
    fixture::makeFile(dir / "zeros/deeper/z", 0);
    fixture::makeDir(dir / "zeros/deeper/more");
    fixture::makeFile(dir / "zeros/deeper/more/z", 0);
    ASSERT_EQ(scanAndCompare(dir.path()), "");
    EXPECT_EQ(tree->getRoot()->weight, 0);
    EXPECT_EQ(layOutAndCheckScene(), "");

    // The same beside an entry with a size, and a lone empty file.
    fixture::makeFile(dir / "sized", 12345);
    ASSERT_EQ(scanAndCompare(dir.path()), "");
    EXPECT_EQ(layOutAndCheckScene(), "");
    ASSERT_EQ(scanAndCompare(dir / "zeros/deeper/more"), "");
    EXPECT_EQ(layOutAndCheckScene(), "");
}

}  // namespace
