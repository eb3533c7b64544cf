// The start-up with the parallel pre-scan gives exactly what the scan on one
// thread gives: the same names in the same order, the same weights and depth,
// and the same scene records, byte for byte.
#include "app/startup.h"
#include "platform/files.h"
#include "scene/Scene.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <vector>

namespace {

struct Result {
    std::string text;
    std::vector<double> weights;  // in pre-order
    float depth = 0;
    std::vector<SQuad> quads;
    std::vector<SLine> lines;
    std::vector<SButton> buttons;
};

void collectWeights(Tree::SNode* n, std::vector<double>& out) {
    out.push_back(n->weight);
    for (unsigned i = 0; i < n->getNbChild(); ++i) collectWeights(n->getChild(static_cast<int>(i)), out);
}

void clearScene() {
    releaseSceneLists();
    delete tree;
    tree = nullptr;
    profmax_val = 0;
}

// The whole start-up of `root` with `threads` threads (1: no pre-scan).
Result startUp(const std::string& root, unsigned threads) {
    clearScene();
    SetPrescanThreads(threads);
    createButtonList();
    loadTree(root);
    layOutScene();
    SetPrescanThreads(0);
    Result r;
    std::ostringstream text;
    text << *tree;
    r.text = text.str();
    // A root without children keeps a weight nothing assigned: leave it out.
    if (tree->getRoot()->getNbChild() != 0) collectWeights(tree->getRoot(), r.weights);
    r.depth = profmax_val;
    r.quads.assign(quadrilateres, quadrilateres + countquadrilateres);
    r.lines.assign(lignes, lignes + countlignes);
    r.buttons.assign(btnr, btnr + countbtnr);
    clearScene();
    return r;
}

template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Empty when the pre-scan with 2 and with 8 threads matches the scan on one
// thread; otherwise what differs.
std::string differences(const std::string& root) {
    Result single = startUp(root, 1);
    std::string out;
    for (unsigned threads : {2u, 8u}) {
        Result parallel = startUp(root, threads);
        std::string t = " with " + std::to_string(threads) + " threads;";
        if (parallel.text != single.text) out += " names or order differ" + t;
        if (parallel.weights != single.weights) out += " weights differ" + t;
        if (parallel.depth != single.depth) out += " depth differs" + t;
        if (!sameBytes(parallel.quads, single.quads) || !sameBytes(parallel.lines, single.lines) ||
            !sameBytes(parallel.buttons, single.buttons))
            out += " scene records differ" + t;
    }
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
    // More entries than one thread weighs alone: the pre-scan shares them out
    // in slices, subdirectories among them.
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

class Snapshot : public ::testing::Test {
protected:
    void TearDown() override { clearScene(); }
    fixture::TempDir dir;
};

TEST_F(Snapshot, SameResultsForEveryFormOfTheRootPath) {
    makeMixedTree(dir.path());
    fixture::makeFile(dir / "plain-file", 10);
    for (const std::string& root :
         {dir.path(), dir.path() + "/", dir.path() + "//", dir / "e0", dir / "plain-file", dir / "missing", dir / "empty",
          dir / "to-e0", std::string("/proc")}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(differences(root), "");
    }
    EXPECT_GT(startUp(dir.path(), 4).buttons.size(), 4000u);

    // The empty path: the working directory, children by bare names.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string d = differences("");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(d, "");
}

TEST_F(Snapshot, SameResultsWhereEntriesCantBeRead) {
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

TEST_F(Snapshot, SameResultsPastPathMaxAndTheDescriptorLimit) {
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
    // runs out of them, the scan's own thread must not.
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

TEST_F(Snapshot, SameResultsAcrossFileSystems) {
    // A tmpfs inside the tree, and a proc inside that: the proc must stay a
    // leaf either way. Needs the right to mount.
    fixture::makeFile(dir / "f", 1);
    fixture::makeDir(dir / "mnt");
    if (mount("tmpfs", (dir / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "can't mount here";
    fixture::makeFile(dir / "mnt/on-tmpfs", 77);
    fixture::makeDir(dir / "mnt/proc");
    bool proc = mount("proc", (dir / "mnt/proc").c_str(), "proc", 0, nullptr) == 0;
    std::string d = differences(dir.path());
    Result r = startUp(dir.path(), 2);
    if (proc) umount2((dir / "mnt/proc").c_str(), MNT_DETACH);
    umount2((dir / "mnt").c_str(), MNT_DETACH);
    EXPECT_EQ(d, "");
    if (proc) {
        EXPECT_NE(r.text.find("proc()"), std::string::npos) << r.text;
    }
    EXPECT_NE(r.text.find("on-tmpfs()"), std::string::npos);
}

}  // namespace
