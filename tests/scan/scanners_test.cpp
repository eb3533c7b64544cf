// The parallel scanner gives exactly what the sequential one gives: the same
// names in the same order, the same weights and the same depth, whatever the
// tree holds and however few descriptors there are; and loadTree gives the
// same whatever its number of threads.
#include "app/startup.h"
#include "scan/Scanner.h"
#include "support/fixture.h"
#include "support/loaded_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <vector>

namespace {

struct Result {
    std::string text;
    std::vector<double> weights;  // in pre-order, sums made
    float depth = 0;
};

void collectWeights(Tree::SNode* n, std::vector<double>& out) {
    out.push_back(n->weight);
    for (unsigned i = 0; i < n->getNbChild(); ++i) collectWeights(n->getChild(static_cast<int>(i)), out);
}

Result resultOf(Tree& t) {
    Result r;
    std::ostringstream text;
    text << t;
    r.text = text.str();
    collectWeights(t.getRoot(), r.weights);
    r.depth = profmax(t.getRoot(), 0);
    return r;
}

// `scanner` on `root` into a tree of its own; the sums made as start-up makes
// them.
Result scanWith(Scanner& scanner, const std::string& root) {
    Tree t;
    Tree::SNode* node = t.addRoot(root.c_str());
    node->weight = 0;
    scanner.scan(node, root);
    treepoids(node);
    return resultOf(t);
}

// loadTree on `root` with `threads`, into the global tree.
Result loaded(const std::string& root, unsigned threads, std::size_t* entries = nullptr) {
    delete tree;
    std::size_t counted = loadTree(root, threads);
    if (entries != nullptr) *entries = counted;
    Result r = resultOf(*tree);
    EXPECT_EQ(profmax_val, r.depth);
    delete tree;
    tree = nullptr;
    return r;
}

std::string compare(const Result& got, const Result& want, const std::string& what) {
    std::string out;
    if (got.text != want.text) out += " names or order differ" + what + ";";
    if (got.weights != want.weights) out += " weights differ" + what + ";";
    if (got.depth != want.depth) out += " depth differs" + what + ";";
    return out;
}

// A storage counter that says every directory read waited for the disk.
std::uint64_t alwaysWaited() {
    static std::atomic<std::uint64_t> reads{0};
    return ++reads;
}

// Empty when the parallel scanner with 2 and with 8 threads (and with 2 that
// grow to 24, as they do on a cold disk), and loadTree with 1, 2 and one
// thread per processor, match the sequential scanner; otherwise what differs.
std::string differences(const std::string& root) {
    SequentialScanner sequential;
    Result single = scanWith(sequential, root);
    std::string out;
    for (unsigned threads : {2u, 8u}) {
        ParallelScanner parallel(threads);
        out += compare(scanWith(parallel, root), single, " with " + std::to_string(threads) + " threads");
    }
    ParallelScanner growing(2, 24, alwaysWaited);
    out += compare(scanWith(growing, root), single, " with readers added");
    for (unsigned threads : {1u, 2u, 0u}) out += compare(loaded(root, threads), single, " in loadTree(" + std::to_string(threads) + ")");
    return out;
}

// A tree of a few thousand entries: fan-outs from 0 to 40, files of every kind
// of size, links, a FIFO, long and odd names.
void makeMixedTree(const std::string& root) {
    std::uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    struct Pending {
        std::string path;
        int depth;
    };
    std::vector<Pending> dirs{{root, 0}};
    int made = 0;
    while (!dirs.empty() && made < 3000) {
        Pending d = dirs.back();
        dirs.pop_back();
        int fan = static_cast<int>(next() % 41);
        for (int i = 0; i < fan; ++i, ++made) {
            std::string p = d.path + "/e" + std::to_string(made);
            if (d.depth < 6 && next() % 6 == 0) {
                fixture::makeDir(p);
                dirs.push_back({p, d.depth + 1});
            } else {
                static const std::uint64_t sizes[] = {0, 1, 4096, 123456789, 4294967295ull, 4294967296ull, 5368709120ull};
                fixture::makeFile(p, sizes[next() % 7]);
            }
        }
    }
    // More entries than one thread weighs alone: the parallel scanner shares
    // them out in slices, subdirectories among them.
    fixture::makeDir(root + "/many");
    for (int i = 0; i < 600; ++i) {
        std::string p = root + "/many/m" + std::to_string(i);
        if (i % 50 == 7) {
            fixture::makeDir(p);
            fixture::makeFile(p + "/f", static_cast<std::uint64_t>(i));
        } else {
            fixture::makeFile(p, static_cast<std::uint64_t>(i) * 1000);
        }
    }
    fixture::makeDir(root + "/empty");
    fixture::makeDir(root + "/zeros");
    fixture::makeFile(root + "/zeros/a", 0);
    fixture::makeDir(root + "/zeros/inner");
    fixture::makeFile(root + "/zeros/inner/b", 0);
    fixture::makeLink("..", root + "/zeros/up");
    fixture::makeLink("nowhere", root + "/dangling");
    fixture::makeLink("e0", root + "/to-e0");
    fixture::makeDir(root + "/trailing\\");
    fixture::makeFile(root + "/trailing\\/f", 17);
    fixture::makeFile(root + "/" + std::string(255, 'n'), 3);
    fixture::makeDir(root + "/with space");
    fixture::makeFile(root + "/with space/.hidden", 5);
    mkfifo((root + "/fifo").c_str(), 0644);
}

using Scanners = LoadedTreeTest;

TEST_F(Scanners, SameResultsForEveryFormOfTheRootPath) {
    makeMixedTree(dir.path());
    fixture::makeFile(dir / "plain-file", 10);
    for (const std::string& root :
         {dir.path(), dir.path() + "/", dir.path() + "//", dir / "e0", dir / "plain-file", dir / "missing", dir / "empty",
          dir / "to-e0", std::string("/proc")}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(differences(root), "");
    }
    // Spare threads count the entries below the root for the scene; one
    // thread alone doesn't.
    std::size_t entries = 0;
    Result r = loaded(dir.path(), 4, &entries);
    EXPECT_GT(entries, 3000u);
    EXPECT_EQ(entries, r.weights.size() - 1);
    loaded(dir.path(), 1, &entries);
    EXPECT_EQ(entries, 0u);

    // The empty path: the working directory, children by bare names.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string d = differences("");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(d, "");
}

TEST_F(Scanners, SameResultsWhereEntriesCantBeRead) {
    makeMixedTree(dir.path());
    fixture::makeDir(dir / "closed");
    fixture::makeFile(dir / "closed/x", 100);
    fixture::makeDir(dir / "nosearch");
    fixture::makeDir(dir / "nosearch/sub");
    fixture::makeFile(dir / "nosearch/y", 100);
    fixture::makeFile(dir / "secret", 33);
    fixture::makeDir(dir / "nosearch-many");
    for (int i = 0; i < 700; ++i) fixture::makeFile(dir / ("nosearch-many/n" + std::to_string(i)), 1);
    chmod((dir / "closed").c_str(), 0);
    chmod((dir / "nosearch").c_str(), 0444);
    chmod((dir / "nosearch-many").c_str(), 0444);
    chmod((dir / "secret").c_str(), 0);
    chmod(dir.path().c_str(), 0755);
    std::string path = dir.path();
    // Permissions don't bind root: compare as an unprivileged user.
    int status = fixture::runAsNobody([&] { return differences(path).empty() ? 0 : 1; });
    EXPECT_EQ(status, 0);
}

TEST_F(Scanners, SameResultsPastPathMaxAndTheDescriptorLimit) {
    // 30 levels of 200-byte names (over 6000 bytes from the root), a few
    // files and a side directory on every level.
    std::string name(200, 'n');
    std::string p = dir.path();
    int fd = open(p.c_str(), O_DIRECTORY);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(mkdirat(fd, "side", 0755), 0);
        int f = openat(fd, "file", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(f, 1000 + i), 0);
        close(f);
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_DIRECTORY);
        close(fd);
        fd = next;
    }
    close(fd);
    EXPECT_EQ(differences(p), "");

    // 200 levels with at most 64 descriptors.
    std::string chain = dir / "chain";
    std::string q = chain;
    fixture::makeDir(q);
    for (int i = 0; i < 200; ++i) {
        fixture::makeFile(q + "/f", static_cast<std::uint64_t>(i));
        q += "/d";
        fixture::makeDir(q);
    }
    // And a few thousand entries with hardly a descriptor to spare: the pool
    // runs out of them, the building thread must not.
    std::string mixed = dir / "mixed";
    fixture::makeDir(mixed);
    makeMixedTree(mixed);
    pid_t pid = fork();
    if (pid == 0) {
        rlimit lim{64, 64};
        setrlimit(RLIMIT_NOFILE, &lim);
        if (!differences(chain).empty()) _exit(1);
        int lowest = dup(0);
        close(lowest);
        rlimit tight{static_cast<rlim_t>(lowest + 3), 64};
        setrlimit(RLIMIT_NOFILE, &tight);
        _exit(differences(mixed).empty() ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Scanners, SameResultsAcrossFileSystems) {
    // A tmpfs inside the tree, and a proc inside that: the proc must stay a
    // leaf either way. Needs the right to mount.
    fixture::makeFile(dir / "f", 1);
    fixture::makeDir(dir / "mnt");
    if (mount("tmpfs", (dir / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "can't mount here";
    fixture::makeFile(dir / "mnt/on-tmpfs", 77);
    fixture::makeDir(dir / "mnt/proc");
    bool proc = mount("proc", (dir / "mnt/proc").c_str(), "proc", 0, nullptr) == 0;
    std::string d = differences(dir.path());
    ParallelScanner parallel(2);
    Result r = scanWith(parallel, dir.path());
    if (proc) umount2((dir / "mnt/proc").c_str(), MNT_DETACH);
    umount2((dir / "mnt").c_str(), MNT_DETACH);
    EXPECT_EQ(d, "");
    if (proc) {
        EXPECT_NE(r.text.find("proc()"), std::string::npos) << r.text;
    }
    EXPECT_NE(r.text.find("on-tmpfs()"), std::string::npos);
}

}  // namespace
