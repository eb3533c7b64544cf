// A tree that changes while it is scanned: the scan ends, counts no name twice,
// weighs what vanished as 0, keeps what didn't change exact, and never follows
// a link that takes the place of a directory.
#include "robust.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

namespace {

using namespace robust;

bool full() {
    const char* v = std::getenv("ARBO_FULL");
    return v != nullptr && *v != 0 && std::string(v) != "0";
}

constexpr std::uint64_t kChurnSize = 777;

// Creates, removes, renames and moves files and directories under `top` until
// `stop`: plain files "f*" of kChurnSize bytes, directories "d*" holding such
// files, and one name removed and made again and again.
void churn(const std::string& top, const std::atomic<bool>& stop, std::atomic<long>& operations) {
    std::mt19937 random(12345);
    const std::string places[] = {top + "/a", top + "/b", top + "/a/inner"};
    auto makeFile = [](const std::string& path) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (ftruncate(fd, kChurnSize) != 0) std::perror("ftruncate");
            close(fd);
        }
    };
    long n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        const std::string& here = places[random() % 3];
        const std::string& there = places[random() % 3];
        std::string k = std::to_string(random() % 64);
        switch (random() % 8) {
        case 0: makeFile(here + "/f" + k); break;
        case 1: unlink((here + "/f" + k).c_str()); break;
        case 2: rename((here + "/f" + k).c_str(), (there + "/f" + k + "m").c_str()); break;
        case 3:
            if (mkdir((here + "/d" + k).c_str(), 0755) == 0) makeFile(here + "/d" + k + "/f");
            break;
        case 4:
            unlink((here + "/d" + k + "/f").c_str());
            rmdir((here + "/d" + k).c_str());
            break;
        case 5: rename((here + "/d" + k).c_str(), (there + "/d" + k).c_str()); break;
        default:
            // The same name again and again: a listing may meet it twice.
            unlink((top + "/a/fsame").c_str());
            makeFile(top + "/a/fsame");
            break;
        }
        ++n;
    }
    operations = n;
}

// The first fault in a subtree that changed during the scan: a name twice in
// one directory, or a file ("f*") leaf that weighs neither its size nor 0.
std::string churnFault(const Tree::SNode* node, const std::string& where) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < node->getNbChild(); ++i) {
        const Tree::SNode* c = node->getChild(static_cast<int>(i));
        names.emplace_back(c->getName());
        std::string at = where + "/" + c->getName();
        if (c->getNbChild() == 0 && c->getName()[0] == 'f' && c->weight != 0 && c->weight != kChurnSize)
            return at + " weighs " + std::to_string(c->weight);
        if (!(c->weight >= 0)) return at + " weighs " + std::to_string(c->weight);
        std::string d = churnFault(c, at);
        if (!d.empty()) return d;
    }
    std::sort(names.begin(), names.end());
    auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end()) return where + ": " + printable(*twice) + " is listed twice";
    return "";
}

// Bases for the tree: the default temporary directory, and a tmpfs when there
// is one (its listings meet names made during the listing).
std::vector<std::string> bases() {
    std::vector<std::string> v = {""};
    struct stat st {};
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) v.push_back("/dev/shm");
    return v;
}

// A TempDir under `base` ("" for the default).
struct TempDirIn {
    explicit TempDirIn(const std::string& base) {
        const char* old = std::getenv("TMPDIR");
        saved = old ? old : "";
        hadOld = old != nullptr;
        if (!base.empty()) setenv("TMPDIR", base.c_str(), 1);
        dir = std::make_unique<fixture::TempDir>();
        if (hadOld) setenv("TMPDIR", saved.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    std::string saved;
    bool hadOld;
    std::unique_ptr<fixture::TempDir> dir;
};

TEST_F(Robust, ChangingTreeIsScannedWithoutDoublesOrGhostSizes) {
    const int scans = full() ? 400 : 40;
    for (const ScanThreads& pool : kScanThreads)
    for (const std::string& base : bases()) {
        SCOPED_TRACE(base.empty() ? "default temporary directory" : base);
        SCOPED_TRACE(pool.what);
        TempDirIn temp(base);
        const fixture::TempDir& top = *temp.dir;
        // A part nothing touches, to be scanned exactly.
        fixture::makeDir(top / "stable");
        for (int i = 0; i < 20; ++i) {
            fixture::makeDir(top / "stable/s" + std::to_string(i));
            for (int j = 0; j < 20; ++j) fixture::makeFile(top / "stable/s" + std::to_string(i) + "/" + std::to_string(j), 1 + i * 20 + j);
        }
        fixture::makeDir(top / "moving");
        for (const char* d : {"a", "b", "a/inner"}) fixture::makeDir(top / "moving/" + d);
        Expected stable = walk(top / "stable");
        stable.name = "stable";

        std::atomic<bool> stop{false};
        std::atomic<long> operations{0};
        std::thread changer(churn, top / "moving", std::cref(stop), std::ref(operations));
        std::string fault;
        for (int i = 0; i < scans && fault.empty(); ++i) {
            Tree::SNode* root = scan(top.path(), pool.threads);
            Tree::SNode* s = child(root, "stable");
            fault = s == nullptr ? "stable is missing" : differs(s, stable, "stable");
            if (fault.empty()) fault = churnFault(root, "root");
            if (fault.empty() && i % 10 == 0) fault = layOutAndCheckScene();
        }
        stop = true;
        changer.join();
        EXPECT_EQ(fault, "");
        EXPECT_GT(operations.load(), 0);
        std::printf("%s, %s: %d scans during %ld changes\n", base.empty() ? "default" : base.c_str(), pool.what, scans,
                    operations.load());
    }
}

TEST_F(Robust, ALinkSwappedInForADirectoryIsNotFollowed) {
    // Each "dN" is swapped, again and again, with a link "lN" to a directory
    // outside the scanned tree. Whether the scan sees a directory or a link, it
    // must never list what lies outside.
    fixture::makeDir(dir / "outside");
    fixture::makeFile(dir / "outside/MARKER", 1);
    fixture::makeDir(dir / "top");
    constexpr int kPairs = 8;
    for (int i = 0; i < kPairs; ++i) {
        std::string n = std::to_string(i);
        fixture::makeDir(dir / "top/d" + n);
        fixture::makeFile(dir / "top/d" + n + "/own", 5);
        fixture::makeLink("../outside", dir / "top/l" + n);
        // Siblings to keep the scan busy between seeing dN and listing it.
        fixture::makeDir(dir / "top/busy" + n);
        for (int j = 0; j < 50; ++j) fixture::makeFile(dir / "top/busy" + n + "/" + std::to_string(j), 1);
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        int fd = open((dir / "top").c_str(), O_DIRECTORY | O_CLOEXEC);
        while (!stop.load(std::memory_order_relaxed))
            for (int i = 0; i < kPairs; ++i) {
                std::string n = std::to_string(i);
                renameat2(fd, ("d" + n).c_str(), fd, ("l" + n).c_str(), RENAME_EXCHANGE);
            }
        close(fd);
    });
    std::function<bool(const Tree::SNode*)> leaked = [&](const Tree::SNode* node) {
        if (std::strcmp(node->getName(), "MARKER") == 0) return true;
        for (unsigned i = 0; i < node->getNbChild(); ++i)
            if (leaked(node->getChild(static_cast<int>(i)))) return true;
        return false;
    };
    const int scans = full() ? 2000 : 200;
    for (const ScanThreads& pool : kScanThreads) {
        int followed = 0;
        for (int i = 0; i < scans; ++i)
            if (leaked(scan(dir / "top", pool.threads))) ++followed;
        EXPECT_EQ(followed, 0) << "scans on " << pool.what << " that listed the link's target, of " << scans;
    }
    stop = true;
    swapper.join();
}

}  // namespace
