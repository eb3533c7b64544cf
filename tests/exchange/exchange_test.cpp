// The export and the import against the scan, on trees on disk: what the
// scan makes and what reading its export back makes are the same tree, node
// for node, name for name and weight for weight, with the default rules and
// every other; disk usage with hard links and sparse files; one file system
// with a tmpfs mounted inside; exclusion patterns; the export's write errors.
#include "app/startup.h"
#include "exchange/Export.h"
#include "exchange/Import.h"
#include "platform/wholefiles.h"
#include "scan/Scanner.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// The tree below `node` in depth-first order, one line per node: its depth,
// its name's bytes and its weight.
std::string dump(const Tree::SNode* node) {
    std::string out;
    // An explicit stack stands in for recursion, so a deep tree such as the 2500-level chain below
    // costs heap memory and not call stack.
    std::vector<std::pair<const Tree::SNode*, unsigned>> stack{{node, 0}};
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        char weight[64];
        // The weight is printed without a fraction and closes the line, so tests can search for a
        // whole line such as "\n1 mnt 40\n". A name may itself hold a newline, so compare dumps as
        // whole strings and don't split them into lines.
        std::snprintf(weight, sizeof weight, " %.0f\n", n->weight);
        out += std::to_string(depth) + " " + n->getName() + weight;
        // Children go on the stack last to first, so child 0 is popped next and the output keeps
        // the tree's own order. The test `i-- > 0` compares before it decrements, so a node with
        // no children skips the loop although `i` is unsigned.
        for (unsigned i = n->getNbChild(); i-- > 0;) stack.push_back({n->getChild(static_cast<int>(i)), depth + 1});
    }
    return out;
}

// A scan of `path` under `rules` with `threads`, summed as the viewer sums it.
std::string scanned(const std::string& path, const ScanRules& rules, unsigned threads) {
    // loadTree leaves its result in the global `tree`, so what an earlier call left there is freed
    // first. Deleting a null pointer does nothing.
    delete tree;
    loadTree(path, threads, nullptr, nullptr, &rules);
    // The dump is a copy, which lets the nodes be freed before the text is compared.
    std::string out = dump(tree->getRoot());
    delete tree;
    // Without this reset the next `delete tree` would free the same tree twice.
    tree = nullptr;
    return out;
}

// The export of `path` under `rules`, as written.
std::string exported(const std::string& path, const ScanRules& rules, unsigned threads, const std::string& file) {
    // The order matters: open, export, commit, then read back by name, because the export is
    // expected under `file` once the commit has succeeded. The checks are EXPECT and not ASSERT
    // because ASSERT needs a function that returns void.
    ReplacementFile out;
    EXPECT_EQ(out.open(file.c_str()), 0);
    exchange::ExportResult result = exchange::exportScan(path, rules, threads, out);
    EXPECT_TRUE(result.report.rootListed);
    EXPECT_EQ(result.writeError, 0);
    EXPECT_EQ(out.commit(), 0);
    std::string data;
    EXPECT_EQ(ReadWholeFile(file.c_str(), &data), 0);
    return data;
}

// The tree read back from `data`, summed as the viewer sums it.
std::string imported(const std::string& data, bool diskUsage) {
    // This tree is a local of its own, so an import leaves the global `tree` alone.
    Tree t;
    std::string error;
    // A failed import returns text that can't equal a dump, which starts with "0 ", so the
    // comparison in the caller fails and shows the reason.
    if (!exchange::readExport(data, diskUsage, t, &error)) return "error: " + error;
    // This has to come before the dump, which prints the weights as it finds them. Trees from
    // loadTree are dumped without this step.
    treepoids(t.getRoot());
    return dump(t.getRoot());
}

// Every byte from 1 to 255 but '/' in a name, names that are not UTF-8,
// shell and JSON metacharacters, a 255-byte name, nested and empty
// directories, links, a FIFO, hard links, sparse files.
void hostileTree(const fixture::TempDir& dir) {
    // `all` gets 254 bytes: the 255 values less '/'. The first name below takes 128 of them, 1 to
    // 129 without 47, and the second takes the other 126, 130 to 255. The counter is an int
    // because a char could not reach 256 to end the loop.
    std::string all;
    for (int c = 1; c < 256; ++c)
        if (c != '/') all += static_cast<char>(c);
    fixture::makeDir(dir / "d");
    fixture::makeFile(dir / ("d/" + all.substr(0, 128)), 11);
    fixture::makeFile(dir / ("d/" + all.substr(128)), 12);
    // 0xff and 0xfe occur nowhere in valid UTF-8, and the final 0xc3 starts a two-byte sequence
    // that is cut short. The leading 0xff is also what the "\xff*" exclusion matches.
    fixture::makeFile(dir / "\xff\xfe not utf-8 \xc3", 13);
    // The name holds a literal backslash followed by u0041. A reader that undid the escapes twice
    // would turn it into "A".
    fixture::makeFile(dir / "quote\" back\\slash \\u0041 $(touch x);rm", 14);
    fixture::makeFile(dir / std::string(255, 'L'), 15);
    fixture::makeDir(dir / "d/empty");
    fixture::makeDir(dir / "d/deeper");
    fixture::makeDir(dir / "d/deeper/\n");
    fixture::makeFile(dir / "d/deeper/\n/f", 4096, "content");
    // From d/deeper this leads back to the root of the tree, so a scan that followed links would
    // go round in circles.
    fixture::makeLink("../..", dir / "d/deeper/up");
    fixture::makeLink("missing", dir / "dangling");
    // Opening a FIFO for reading normally blocks until a writer comes, so a scan that opened its
    // entries would hang here.
    mkfifo((dir / "fifo").c_str(), 0644);
    // 2^32 bytes is 4294967296, one more than 32 bits can hold: a size cut to 32 bits would come
    // out as 0.
    fixture::makeFile(dir / "sparse", std::uint64_t{1} << 32, "x");
    fixture::makeFile(dir / "linked", 5000, std::string(5000, 'h'));
    // With "linked" itself this makes three names for one inode, at different depths. Excluding
    // "deeper" takes link2 away and leaves two, so disk usage and exclusion see different sets of
    // links.
    link((dir / "linked").c_str(), (dir / "d/deeper/link2").c_str());
    link((dir / "linked").c_str(), (dir / "d/link3").c_str());
    fixture::makeFile(dir / "x.o", 100);
    fixture::makeFile(dir / "d/y.o", 100);
}

// `what` labels the case in a failure message, and `rules` goes unchanged to both the scan and the
// export.
struct RulesCase {
    const char* what;
    ScanRules rules;
};

// Each case after the first changes one rule from the defaults, so a failure points at that rule.
// A new case needs the vector's size raised too.
std::vector<RulesCase> rulesCases() {
    std::vector<RulesCase> cases(4);
    cases[0].what = "default";
    cases[1].what = "disk usage";
    cases[1].rules.diskUsage = true;
    cases[2].what = "excludes";
    cases[2].rules.excludes = {"*.o", "deeper", "\xff*"};
    cases[3].what = "one file system";
    cases[3].rules.oneFileSystem = true;
    return cases;
}

// The export goes to a second directory: written inside the scanned one, it would become an entry
// of the next scan. Scan and export each read the disk, so nothing may change in `dir` between
// them.
TEST(RoundTrip, TheExportReadBackIsTheScannedTree) {
    fixture::TempDir dir;
    fixture::TempDir out;
    hostileTree(dir);
    for (const RulesCase& c : rulesCases()) {
        for (unsigned threads : {1u, 6u}) {
            std::string scan = scanned(dir.path(), c.rules, threads);
            std::string data = exported(dir.path(), c.rules, threads, out / "scan.json");
            // The import is told which size to use, since the rules that made the export aren't
            // passed to it.
            EXPECT_EQ(imported(data, c.rules.diskUsage), scan) << c.what << ", " << threads << " threads";
        }
    }
}

TEST(RoundTrip, DirectoriesThatCannotBeReadStayLeaves) {
    fixture::TempDir dir;
    fixture::TempDir out;
    fixture::makeDir(dir / "closed");
    fixture::makeFile(dir / "closed/hidden", 100);
    fixture::makeDir(dir / "listed-only");
    fixture::makeFile(dir / "listed-only/unweighed", 200);
    fixture::makeDir(dir / "open");
    fixture::makeFile(dir / "open/seen", 300);
    // Mode 0 stops the directory from being opened. Mode 0444 on the next one lets its names be
    // listed, but without the search bit the entries can't be examined, so their sizes stay
    // unknown.
    chmod((dir / "closed").c_str(), 0);
    chmod((dir / "listed-only").c_str(), 0444);
    // The other user has to pass through `dir` to reach the tree, and needs write permission in
    // `out` to create the export there.
    chmod(dir.path().c_str(), 0755);
    chmod(out.path().c_str(), 0777);
    std::string path = dir.path();
    std::string file = out / "scan.json";
    // Root bypasses permission bits, so the scans run as an unprivileged user. Findings are
    // gathered in `fault` and come back as the status, where 0 means that none was made.
    int status = fixture::runAsNobody([&] {
        int fault = 0;
        for (unsigned threads : {1u, 6u}) {
            std::string scan = scanned(path, ScanRules{}, threads);
            ReplacementFile o;
            o.open(file.c_str());
            exchange::ExportResult r = exchange::exportScan(path, ScanRules{}, threads, o);
            o.commit();
            // Two are expected, one on account of "closed" and one on account of "listed-only".
            if (r.report.unreadable != 2) fault |= fixture::report("unreadable: " + std::to_string(r.report.unreadable));
            std::string data;
            ReadWholeFile(file.c_str(), &data);
            if (data.find("\"read_error\":true") == std::string::npos) fault |= fixture::report("no read_error:\n" + data);
            // "seen" shows that the scan went on past the unreadable directories, and "hidden"
            // must be missing because the listing of "closed" was refused.
            if (scan.find("seen") == std::string::npos || scan.find("hidden") != std::string::npos)
                fault |= fixture::report("the scan:\n" + scan);
            std::string back = imported(data, false);
            if (back != scan) fault |= fixture::report("the export differs:\n" + back + "the scan:\n" + scan);
        }
        return fault;
    });
    EXPECT_EQ(status, 0);
}

TEST(RoundTrip, AChainLongerThanPathMax) {
    fixture::TempDir dir;
    fixture::TempDir out;
    // 2500 levels of 10-byte names: paths of 27,500 bytes.
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    // Each step works relative to the directory just opened, because a full path would soon exceed
    // PATH_MAX and be refused. `next` is opened before `fd` is closed, so one descriptor is
    // carried from level to level.
    for (int i = 0; i < 2500 && fd >= 0; ++i) {
        mkdirat(fd, "d123456789", 0755);
        int next = openat(fd, "d123456789", O_RDONLY | O_DIRECTORY);
        // At i = 0, 500, 1000, 1500 and 2000 an empty file is put beside the next link of the
        // chain, so those levels have two children.
        if (i % 500 == 0) close(openat(fd, "file", O_WRONLY | O_CREAT, 0644));
        close(fd);
        fd = next;
    }
    // The loop stops at the first openat that fails, so a valid descriptor here means that the
    // chain reached its full depth.
    ASSERT_GE(fd, 0);
    close(openat(fd, "bottom", O_WRONLY | O_CREAT, 0644));
    close(fd);
    for (unsigned threads : {1u, 6u}) {
        std::string scan = scanned(dir.path(), ScanRules{}, threads);
        // The root has depth 0 and the directory made at step i has depth i + 1, so the last one
        // is at 2500 and its file at 2501.
        EXPECT_NE(scan.find("\n2501 bottom 0\n"), std::string::npos);
        EXPECT_EQ(imported(exported(dir.path(), ScanRules{}, threads, out / "scan.json"), false), scan);
    }
}

TEST(RoundTrip, TheRootIsThePathAsGiven) {
    fixture::TempDir dir;
    fixture::TempDir out;
    fixture::makeFile(dir / "f", 3);
    std::string given = dir.path() + "//";
    std::string data = exported(given, ScanRules{}, 1, out / "scan.json");
    // The two trailing slashes stay in the root's name, and the root weighs 3, the sum of its one
    // file.
    EXPECT_EQ(imported(data, false), "0 " + given + " 3\n1 f 3\n");
}

// Runs `command` with the shell; true when it ran and exited 0.
bool runs(const std::string& command) { return std::system(command.c_str()) == 0; }

// The leaves below `node` as "path weight" lines, sorted: the tree as a peer
// that keeps its own order of entries gives it.
std::string leaves(const Tree::SNode* node) {
    std::vector<std::string> lines;
    // The path starts empty and the root's own name is left out, so trees whose roots are named
    // differently can still be compared. In a tree with a/one of 300 bytes the line is "/a/one
    // 300".
    std::vector<std::pair<const Tree::SNode*, std::string>> stack{{node, ""}};
    while (!stack.empty()) {
        auto [n, path] = stack.back();
        stack.pop_back();
        char weight[64];
        std::snprintf(weight, sizeof weight, " %.0f", n->weight);
        // An empty directory has no children either, so it is listed as a leaf too.
        if (n->getNbChild() == 0) lines.push_back(path + weight);
        for (unsigned i = 0; i < n->getNbChild(); ++i) {
            const Tree::SNode* c = n->getChild(static_cast<int>(i));
            stack.push_back({c, path + "/" + c->getName()});
        }
    }
    // Sorting removes the effect of the order in which the entries were stored and visited.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(PeerFiles, NcduAndGduFilesShowAsTheScan) {
    if (!runs("command -v ncdu >/dev/null && command -v gdu >/dev/null")) GTEST_SKIP() << "ncdu or gdu is not installed";
    fixture::TempDir dir;
    fixture::TempDir out;
    fixture::makeDir(dir / "a");
    fixture::makeDir(dir / "a/b");
    fixture::makeFile(dir / "a/b/deep", 7000, "d");
    fixture::makeFile(dir / "a/one", 300);
    fixture::makeFile(dir / "two", 20, "t");
    fixture::makeFile(dir / "na\xc3\xafve \"quoted\"", 5);
    fixture::makeLink("a/one", dir / "link");
    link((dir / "two").c_str(), (dir / "a/two-again").c_str());
    mkfifo((dir / "fifo").c_str(), 0644);
    fixture::makeFile(dir / "sparse", 1 << 20, "s");
    std::string ncdu = out / "ncdu.json";
    std::string gdu = out / "gdu.json";
    ASSERT_TRUE(runs("ncdu -o '" + ncdu + "' '" + dir.path() + "' 2>/dev/null"));
    ASSERT_TRUE(runs("gdu -p -o '" + gdu + "' '" + dir.path() + "' >/dev/null 2>&1"));
    std::string data;
    // ncdu writes the readdir order: the same tree, node for node.
    ASSERT_EQ(ReadWholeFile(ncdu.c_str(), &data), 0);
    // One file serves both rounds: the import picks the apparent or the allocated sizes from it,
    // and the scan is repeated under the matching rule.
    for (bool diskUsage : {false, true}) {
        ScanRules rules;
        rules.diskUsage = diskUsage;
        EXPECT_EQ(imported(data, diskUsage), scanned(dir.path(), rules, 1)) << "disk usage " << diskUsage;
    }
    // gdu writes an order of its own and no sizes for directories: the same
    // entries, each of the same weight, and the same total.
    ASSERT_EQ(ReadWholeFile(gdu.c_str(), &data), 0);
    Tree fromGdu;
    std::string error;
    ASSERT_TRUE(exchange::readExport(data, false, fromGdu, &error)) << error;
    // readExport is followed by the summing here as well, since the root's weight is compared
    // below.
    treepoids(fromGdu.getRoot());
    delete tree;
    loadTree(dir.path(), 1);
    EXPECT_EQ(leaves(fromGdu.getRoot()), leaves(tree->getRoot()));
    EXPECT_EQ(fromGdu.getRoot()->weight, tree->getRoot()->weight);
    delete tree;
    tree = nullptr;
}

TEST(DiskUsage, AllocatedBytesAndHardLinksOnce) {
    fixture::TempDir dir;
    fixture::makeDir(dir / "a");
    fixture::makeDir(dir / "b");
    // The content is as long as the file, so its blocks really are allocated, unlike those of the
    // sparse file.
    fixture::makeFile(dir / "a/f", 10000, std::string(10000, 'f'));
    for (const char* other : {"b/g", "b/h", "a/i"}) link((dir / "a/f").c_str(), (dir / other).c_str());
    // 1 GiB apparent, one block allocated.
    fixture::makeFile(dir / "b/sparse", std::uint64_t{1} << 30, "s");
    struct stat f {};
    struct stat sparse {};
    ASSERT_EQ(stat((dir / "a/f").c_str(), &f), 0);
    ASSERT_EQ(stat((dir / "b/sparse").c_str(), &sparse), 0);
    // st_blocks counts units of 512 bytes whatever the file system's block size is. With 4096-byte
    // blocks, 10000 bytes take 3 blocks, which is 24 units or 12288 bytes.
    const double fBytes = static_cast<double>(f.st_blocks) * 512;
    const double sparseBytes = static_cast<double>(sparse.st_blocks) * 512;
    ScanRules rules;
    rules.diskUsage = true;
    for (unsigned threads : {1u, 6u}) {
        // With several threads the link that is reached first can differ from run to run, so the
        // scan is repeated to check that the result doesn't depend on it.
        for (int round = 0; round < 3; ++round) {
            delete tree;
            loadTree(dir.path(), threads, nullptr, nullptr, &rules);
            Tree::SNode* root = tree->getRoot();
            EXPECT_EQ(root->weight, fBytes + sparseBytes);
            // The first of the four links in the tree's depth-first order
            // carries the file; every other one weighs 0.
            std::vector<const Tree::SNode*> links;
            std::vector<const Tree::SNode*> stack{root};
            while (!stack.empty()) {
                const Tree::SNode* n = stack.back();
                stack.pop_back();
                std::string name = n->getName();
                if (name == "f" || name == "g" || name == "h" || name == "i") links.push_back(n);
                if (name == "sparse") {
                    EXPECT_EQ(n->weight, sparseBytes);
                }
                // Pushed in reverse as in dump, so `links` fills in the tree's order, on which the
                // checks of links[0] below rest.
                for (unsigned i = n->getNbChild(); i-- > 0;) stack.push_back(n->getChild(static_cast<int>(i)));
            }
            // This is an ASSERT because links[0] is read next.
            ASSERT_EQ(links.size(), 4u);
            EXPECT_EQ(links[0]->weight, fBytes) << links[0]->getName();
            for (std::size_t i = 1; i < links.size(); ++i) EXPECT_EQ(links[i]->weight, 0) << links[i]->getName();
        }
    }
    // And without the option: apparent sizes, every link in full.
    delete tree;
    loadTree(dir.path(), 1);
    // Four links of 10000 bytes and 1073741824 for the sparse file make 1073781824. Whole numbers
    // of this size are exact in a double, so plain equality works.
    EXPECT_EQ(tree->getRoot()->weight, 4 * 10000.0 + (1 << 30));
    delete tree;
    tree = nullptr;
}

TEST(Exclude, PatternsLeaveEntriesOutWithAllTheyHold) {
    fixture::TempDir dir;
    fixture::makeDir(dir / "src");
    fixture::makeDir(dir / "src/.git");
    fixture::makeFile(dir / "src/.git/big", 1000);
    fixture::makeFile(dir / "src/a.c", 1);
    fixture::makeFile(dir / "src/a.o", 2);
    fixture::makeFile(dir / "b.o", 4);
    fixture::makeFile(dir / "[x]", 8);
    struct Case {
        std::vector<std::string> patterns;
        double total;
    };
    // The files weigh 1000, 1, 2, 4 and 8, so a total tells which are missing. "*.o" drops 2 and
    // 4: 1015 - 6 = 1009. "[ab].?" drops a.c, a.o and b.o: 1015 - 7 = 1008. The escaped bracket
    // matches the name "[x]" literally. "src/a.c" drops nothing, because a pattern is held against
    // a single name and not a path. "*" empties the tree but keeps its root.
    const std::vector<Case> cases = {
        {{}, 1015},   {{"*.o"}, 1009},     {{".*"}, 15},  {{"src"}, 12},     {{"*.o", ".git"}, 9},
        {{"\\[x]"}, 1007}, {{"[ab].?"}, 1008}, {{"src/a.c"}, 1015}, {{"*"}, 0},
    };
    for (const Case& c : cases) {
        ScanRules rules;
        rules.excludes = c.patterns;
        for (unsigned threads : {1u, 6u}) {
            delete tree;
            loadTree(dir.path(), threads, nullptr, nullptr, &rules);
            std::string all = dump(tree->getRoot());
            EXPECT_EQ(tree->getRoot()->weight, c.total) << all;
            // The size is tested first because the first case has no pattern to look at. In a dump
            // a name is followed by a space, hence ".o ".
            if (c.patterns.size() == 1 && c.patterns[0] == "*.o") {
                EXPECT_EQ(all.find(".o "), std::string::npos) << all;
            }
        }
    }
    delete tree;
    tree = nullptr;
}

TEST(OneFileSystem, AMountPointStaysALeafOfItsOwnSize) {
    fixture::TempDir dir;
    fixture::TempDir out;
    fixture::makeDir(dir / "mnt");
    fixture::makeFile(dir / "here", 10);
    std::string path = dir.path();
    std::string file = out / "scan.json";
    // Text still in the buffer would be copied into the child and could be printed twice.
    std::fflush(stdout);
    int status = fixture::inChild([&] {
        // The child gets its own mount namespace and makes its mounts private before it mounts the
        // tmpfs, so the mount doesn't spread to the rest of the system. The order of the three
        // calls matters. Where one is refused, 77 tells the parent to skip the test.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", (path + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
            std::printf("can't mount a tmpfs here (%s): not tested\n", std::strerror(errno));
            return 77;
        }
        fixture::makeFile(path + "/mnt/there", 20);
        struct stat mnt {};
        // Taken after "there" is made, since adding an entry can change the size of a tmpfs
        // directory. With the tmpfs mounted, this is the size of its root and not of the directory
        // it covers.
        stat((path + "/mnt").c_str(), &mnt);
        std::string own = std::to_string(mnt.st_size);
        ScanRules one;
        one.oneFileSystem = true;
        int fault = 0;
        for (unsigned threads : {1u, 6u}) {
            std::string all = scanned(path, ScanRules{}, threads);
            std::string kept = scanned(path, one, threads);
            if (all.find("\n2 there 20\n") == std::string::npos) fault |= fixture::report("not entered without -x:\n" + all);
            // The mount point must remain at depth 1 with its own size, and nothing below it may
            // appear.
            if (kept.find("\n1 mnt " + own + "\n") == std::string::npos || kept.find("there") != std::string::npos)
                fault |= fixture::report("entered with -x:\n" + kept);
            std::string data = exported(path, one, threads, file);
            if (data.find("\"excluded\":\"othfs\"") == std::string::npos) fault |= fixture::report("no othfs:\n" + data);
            if (imported(data, false) != kept) fault |= fixture::report("the export differs:\n" + data);
        }
        umount((path + "/mnt").c_str());
        return fault;
    });
    if (status == 77) GTEST_SKIP() << "mounting is not allowed here";
    EXPECT_EQ(status, 0);
}

TEST(ExportFile, AFailedWriteKeepsTheOldFile) {
    fixture::TempDir dir;
    fixture::TempDir out;
    fixture::makeFile(dir / "f", 3);
    // A full device: the write fails, the device is not replaced.
    {
        ReplacementFile full;
        ASSERT_EQ(full.open("/dev/full"), 0);
        exchange::ExportResult r = exchange::exportScan(dir.path(), ScanRules{}, 1, full);
        // A small export may sit in a buffer until the commit, so the error can show up in either
        // step. The commit is tried when the export itself reported none.
        int error = r.writeError != 0 ? r.writeError : full.commit();
        EXPECT_EQ(error, ENOSPC);
        struct stat st {};
        ASSERT_EQ(stat("/dev/full", &st), 0);
        // A rename over the path would have left a regular file where the character device was.
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    // A folder the user may not write to: the open fails, the old file stays.
    fixture::makeFile(out / "old.json", 3, "old");
    chmod(out.path().c_str(), 0755);
    std::string target = out / "old.json";
    int status = fixture::runAsNobody([&] {
        ReplacementFile file;
        // EACCES from the open is the expected outcome, so it maps to status 0.
        return file.open(target.c_str()) == EACCES ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    std::string data;
    EXPECT_EQ(ReadWholeFile(target.c_str(), &data), 0);
    EXPECT_EQ(data, "old");
    // A write that succeeds replaces it and leaves no temporary file.
    std::string written = exported(dir.path(), ScanRules{}, 1, target);
    EXPECT_EQ(ReadWholeFile(target.c_str(), &data), 0);
    EXPECT_EQ(data, written);
    std::string listing;
    int entries = 0;
    if (DIR* d = opendir(out.path().c_str())) {
        while (dirent* e = readdir(d)) entries += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    EXPECT_EQ(entries, 1);
    // Through a link: the file it names is replaced, keeping its mode, and
    // the link stays a link.
    chmod(target.c_str(), 0640);
    // The link's target is relative, so it resolves inside `out` and not in the working directory.
    fixture::makeLink("old.json", out / "link.json");
    std::string through = exported(dir.path(), ScanRules{}, 1, out / "link.json");
    struct stat st {};
    // lstat describes the link itself, while the stat below follows it to the file.
    ASSERT_EQ(lstat((out / "link.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask removes the file type bits. 0640 differs from the 0644 that a new file commonly
    // gets, so a mode that was not carried over would show.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadWholeFile(target.c_str(), &data), 0);
    EXPECT_EQ(data, through);
}

}  // namespace
