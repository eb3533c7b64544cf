// What the scan reports and what the start-up says about it: the root's
// failure and the unreadable directories as every scanner reports them, the
// progress counters, the wording of the messages, and the progress line on a
// pseudo-terminal.
#include "app/progress.h"
#include "app/startup.h"
#include "scan/Scanner.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<std::string> readdirOrder(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    if (d) closedir(d);
    return names;
}

// One way of scanning, with what it reports.
struct Way {
    const char* name;
    std::function<ScanReport(const std::string& root)> scan;
};

ScanReport withScanner(Scanner&& scanner, const std::string& root) {
    Tree t;
    Tree::SNode* node = t.addRoot(root.c_str());
    node->weight = 0;
    return scanner.scan(node, root);
}

ScanReport withLoadTree(const std::string& root, unsigned threads) {
    delete tree;
    ScanReport report;
    loadTree(root, threads, &report);
    delete tree;
    tree = nullptr;
    return report;
}

const std::vector<Way>& everyWay() {
    static const std::vector<Way> ways = {
        {"sequential", [](const std::string& r) { return withScanner(SequentialScanner(), r); }},
        {"parallel 2", [](const std::string& r) { return withScanner(ParallelScanner(2), r); }},
        {"parallel 8", [](const std::string& r) { return withScanner(ParallelScanner(8), r); }},
        {"loadTree 1", [](const std::string& r) { return withLoadTree(r, 1); }},
        {"loadTree 0", [](const std::string& r) { return withLoadTree(r, 0); }},
    };
    return ways;
}

std::string describe(const ScanReport& r) {
    return "listed " + std::to_string(r.rootListed) + ", error " + std::to_string(r.rootError) + ", unreadable " +
           std::to_string(r.unreadable) + ", first \"" + r.firstUnreadable + "\"";
}

class Feedback : public ::testing::Test {
protected:
    void TearDown() override {
        delete tree;
        tree = nullptr;
    }
    fixture::TempDir dir;
};

// Every kind of root that can't be listed, and some that can: each way of
// scanning gives the same report. As nobody, so that permissions bind.
TEST_F(Feedback, RootThatCannotBeListed) {
    struct Case {
        const char* root;  // under the temporary directory, or absolute
        bool listed;
        int error;
    };
    const Case cases[] = {
        {"absent", false, ENOENT},
        {"file", false, ENOTDIR},
        {"dangling-link", false, ENOENT},
        {"closed", false, EACCES},          // mode 000
        {"read-only", false, EACCES},       // mode 444 with an entry: listed, not searched
        {"search-only", false, EACCES},     // mode 111
        {"read-only-empty", true, 0},       // nothing to search
        {"fine", true, 0},
        {"link-to-fine", true, 0},
        {"/proc", false, 0},                // a pseudo-filesystem: left alone, no error
    };
    fixture::makeFile(dir / "file", 10);
    fixture::makeLink("nowhere", dir / "dangling-link");
    for (const char* d : {"closed", "read-only", "search-only", "read-only-empty", "fine"}) fixture::makeDir(dir / d);
    fixture::makeFile(dir / "read-only/x", 1);
    fixture::makeFile(dir / "fine/x", 1);
    fixture::makeLink("fine", dir / "link-to-fine");
    chmod((dir / "closed").c_str(), 0);
    chmod((dir / "read-only").c_str(), 0444);
    chmod((dir / "search-only").c_str(), 0111);
    chmod((dir / "read-only-empty").c_str(), 0444);
    chmod(dir.path().c_str(), 0755);
    int status = fixture::runAsNobody([&] {
        std::string out;
        for (const Case& c : cases) {
            std::string root = c.root[0] == '/' ? std::string(c.root) : dir / c.root;
            for (const Way& way : everyWay()) {
                ScanReport r = way.scan(root);
                if (r.rootListed != c.listed || r.rootError != c.error || r.unreadable != 0)
                    out += root + " with " + way.name + ": " + describe(r) + "\n";
            }
        }
        return fixture::report(out);
    });
    EXPECT_EQ(status, 0);
}

// Directories that can't be read at several depths: every way of scanning
// counts the same ones and names the same first, the first in the tree's
// depth-first order even where a shallower one is met elsewhere.
TEST_F(Feedback, UnreadableDirectoriesCountedInTreeOrder) {
    for (int i = 0; i < 6; ++i) {
        std::string t = dir / ("t" + std::to_string(i));
        fixture::makeDir(t);
        fixture::makeDir(t + "/s");
        fixture::makeDir(t + "/s/s");
        fixture::makeDir(t + "/s/s/s");
        fixture::makeFile(t + "/s/s/s/f", 5);
        fixture::makeFile(t + "/f", 7);
    }
    // The order the scan will meet the top directories in.
    std::vector<std::string> order = readdirOrder(dir.path());
    ASSERT_EQ(order.size(), 6u);
    auto at = [&](int i, const std::string& rest) { return dir / (order[static_cast<std::size_t>(i)] + rest); };
    // The deepest comes first in the tree; shallower ones follow.
    std::string first = at(0, "/s/s/s");
    chmod(first.c_str(), 0);                     // depth 4, no permission
    chmod(at(1, "").c_str(), 0);                 // depth 1: what is inside isn't seen
    chmod(at(2, "/s").c_str(), 0444);            // depth 2, read but not searched
    chmod(at(3, "/s/s").c_str(), 0111);          // depth 3, searched but not read
    std::string many = at(4, "/many");
    fixture::makeDir(many);                      // more entries than one slice of the parallel scanner
    for (int i = 0; i < 700; ++i) fixture::makeFile(many + "/n" + std::to_string(i), 1);
    chmod(many.c_str(), 0444);
    // Not counted: an empty directory needs no search, a file isn't one.
    fixture::makeDir(at(5, "/empty"));
    chmod(at(5, "/empty").c_str(), 0444);
    fixture::makeFile(at(5, "/secret"), 3);
    chmod(at(5, "/secret").c_str(), 0);
    chmod(dir.path().c_str(), 0755);
    std::string root = dir.path();
    int status = fixture::runAsNobody([&] {
        std::string out;
        for (const Way& way : everyWay()) {
            ScanReport r = way.scan(root);
            if (!r.rootListed || r.rootError != 0 || r.unreadable != 5 || r.firstUnreadable != first)
                out += std::string(way.name) + ": " + describe(r) + "\n";
        }
        return fixture::report(out);
    });
    EXPECT_EQ(status, 0) << "expected 5 unreadable, first " << first;
}

// A kernel pseudo-filesystem inside the tree is left alone on purpose: not
// counted.
TEST_F(Feedback, PseudoFilesystemInsideIsNotCounted) {
    fixture::makeDir(dir / "proc");
    if (mount("proc", (dir / "proc").c_str(), "proc", 0, nullptr) != 0) GTEST_SKIP() << "can't mount proc here";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir / "proc"};
    for (const Way& way : everyWay()) {
        ScanReport r = way.scan(dir.path());
        EXPECT_TRUE(r.rootListed) << way.name;
        EXPECT_EQ(r.unreadable, 0u) << way.name << ": " << describe(r);
    }
}

// The counters hold every entry made into a node and the sum of their own
// sizes, the same with every scanner; the scan names the directory it enters
// when asked.
TEST_F(Feedback, ProgressCountsEveryEntryAndItsOwnSize) {
    fixture::makeDir(dir / "a");
    fixture::makeDir(dir / "a/b");
    fixture::makeFile(dir / "a/b/f", 1000);
    fixture::makeFile(dir / "a/g", 20);
    fixture::makeDir(dir / "many");
    for (int i = 0; i < 600; ++i) fixture::makeFile(dir / ("many/m" + std::to_string(i)), 3);
    fixture::makeLink("a", dir / "link");
    // The expected totals from the tree itself, before sums: one node per
    // entry, each weighing its own size.
    Tree reference;
    Tree::SNode* top = reference.addRoot(dir.path().c_str());
    SequentialScanner().scan(top, dir.path());
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::function<void(Tree::SNode*)> add = [&](Tree::SNode* n) {
        for (unsigned i = 0; i < n->getNbChild(); ++i) {
            Tree::SNode* c = n->getChild(static_cast<int>(i));
            ++entries;
            bytes += static_cast<std::uint64_t>(c->weight);
            add(c);
        }
    };
    add(top);
    ASSERT_EQ(entries, 606u);
    auto check = [&](const char* what, auto scan) {
        ScanProgress progress;
        progress.requestPath();
        scan(progress);
        EXPECT_EQ(progress.entries(), entries) << what;
        EXPECT_EQ(progress.bytes(), bytes) << what;
        // The root is the first directory entered.
        char path[4096];
        EXPECT_EQ(progress.copyPath(path, sizeof path), dir.path().size()) << what;
        EXPECT_EQ(std::string(path), dir.path()) << what;
    };
    for (unsigned threads : {1u, 2u, 8u}) {
        check(("scanner, threads " + std::to_string(threads)).c_str(), [&](ScanProgress& p) {
            std::unique_ptr<Scanner> s = makeScanner(threads);
            s->setProgress(&p);
            Tree t;
            s->scan(t.addRoot("r"), dir.path());
        });
        check(("loadTree, threads " + std::to_string(threads)).c_str(), [&](ScanProgress& p) {
            delete tree;
            loadTree(dir.path(), threads, nullptr, &p);
            // loadTree says the scan ended.
            EXPECT_TRUE(p.waitForEnd(0ms));
        });
    }
}

TEST(ScanProgressPath, TooLongKeepsItsEnd) {
    ScanProgress p;
    char out[8];
    EXPECT_EQ(p.copyPath(out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    p.setPath("/a/b/c/directory", 16);
    EXPECT_EQ(p.copyPath(out, sizeof out), 16u);
    EXPECT_STREQ(out, "rectory");
    EXPECT_FALSE(p.pathWanted());
    p.requestPath();
    EXPECT_TRUE(p.pathWanted());
    p.setPath("/x", 2);
    EXPECT_FALSE(p.pathWanted());
    EXPECT_EQ(p.copyPath(out, sizeof out), 2u);
    EXPECT_STREQ(out, "/x");
}

TEST(Messages, Wording) {
    ScanReport r;
    r.rootError = ENOENT;
    EXPECT_EQ(rootWarning("/no/such", r), "arbo: cannot read directory \"/no/such\": No such file or directory");
    r.rootError = EACCES;
    EXPECT_EQ(rootWarning("", r), "arbo: cannot read directory \".\": Permission denied");
    r.rootError = ENOTDIR;
    EXPECT_EQ(rootWarning("a\nb\x1b[2J", r), "arbo: cannot read directory \"a\\nb\\x1b[2J\": Not a directory");
    r.rootError = 0;  // left alone on purpose
    EXPECT_EQ(rootWarning("/proc", r), "");
    r.rootListed = true;
    EXPECT_EQ(rootWarning("/tmp", r), "");

    EXPECT_EQ(unreadableSummary(r), "");
    r.noteUnreadable("/t/a", 4);
    EXPECT_EQ(unreadableSummary(r), "arbo: 1 directory could not be read: /t/a");
    for (int i = 0; i < 11; ++i) r.noteUnreadable("/t/later", 8);
    EXPECT_EQ(unreadableSummary(r), "arbo: 12 directories could not be read, first: /t/a");
    ScanReport hostile;
    hostile.noteUnreadable("d\r\tx", 4);
    EXPECT_EQ(unreadableSummary(hostile), "arbo: 1 directory could not be read: d\\r\\tx");
}

TEST(Messages, TerminalSafeEscapesControlBytesOnly) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain/path with space", "plain/path with space"},
        {"tab\there", "tab\\there"},
        {"cr\rlf\n", "cr\\rlf\\n"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"quote\" back\\slash $(x)", "quote\" back\\slash $(x)"},
        {"caf\xc3\xa9 \xe6\x97\xa5 \xff\x9b", "caf\xc3\xa9 \xe6\x97\xa5 \xff\x9b"},  // other bytes kept
    };
    for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.in), c.out) << c.out;
}

TEST(Messages, HumanBytes) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048575, "1.0 MiB"},  // 1023.999 KiB would print as 1024.0
        {1288490189, "1.2 GiB"},
        {std::uint64_t{5} << 40, "5.0 TiB"},
        {~std::uint64_t{0}, "16.0 EiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanBytes(c.bytes), c.text) << c.bytes;
}

// Display columns of a line the way a terminal counts them for these tests:
// ASCII one column, the two-byte é one, the three-byte 日 two.
std::size_t columns(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            n += 1;
            i += 1;
        } else if (c >= 0xE0) {
            n += 2;
            i += 3;
        } else {
            n += 1;
            i += 2;
        }
    }
    return n;
}

TEST(Messages, ProgressLineFitsTheTerminal) {
    char out[512];
    std::string head = "arbo: 1234 entries, 1.2 GiB, ";
    const struct {
        std::string directory;
        unsigned columns;
        std::string line;
    } cases[] = {
        {"/data/a", 80, head + "/data/a"},
        // Too wide: the end of the path is kept after "...".
        {"/data/" + std::string(100, 'x') + "/end", 40, head + "..." + std::string(3, 'x') + "/end"},
        // Escapes count as their width and are never split.
        {"/d/\x1b[2J", 80, head + "/d/\\x1b[2J"},
        {"/d/\x1b[2J", 37, head + "...[2J"},
        // Never cut inside a character.
        {"/\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5", 37, head + "/\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5"},
        {"/\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5", 36, head + "...\xe6\x97\xa5"},
        {"/\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5", 34, head + "..."},
        {"/caf\xc3\xa9", 80, head + "/caf\xc3\xa9"},
        // Narrower than the head: the head is cut.
        {"/x", 12, "arbo: 1234 "},
        {"/x", 0, "a"},
    };
    for (const auto& c : cases) {
        std::size_t n = formatProgressLine(out, sizeof out, 1234, 1288490189, c.directory, c.columns);
        std::string line(out, n);
        EXPECT_EQ(line, c.line) << c.columns;
        if (c.columns > 1) {
            EXPECT_LE(columns(line), c.columns - 1u) << line;
        }
    }
    // A small buffer is never overrun.
    char small[10];
    std::size_t n = formatProgressLine(small, sizeof small, 1234, 0, "/dir", 80);
    EXPECT_EQ(std::string(small, n), "arbo: 123");
}

// A pseudo-terminal, its far end read by the test.
class Pty {
public:
    Pty(unsigned short columns) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0) return;
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        ioctl(slave_, TIOCSWINSZ, &size);
    }
    ~Pty() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return slave_ >= 0; }
    int terminal() const { return slave_; }
    // What was written to the terminal since last time, waiting `quiet` for more.
    std::string drain(std::chrono::milliseconds quiet = 100ms) {
        std::string out;
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
            char buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST(ProgressLineOutput, NothingWhenNotATerminal) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ScanProgress p;
    ProgressLine line;
    EXPECT_FALSE(line.start(p, pipeEnds[1]));
    line.stop();
    close(pipeEnds[1]);
    char c;
    EXPECT_EQ(read(pipeEnds[0], &c, 1), 0);
    close(pipeEnds[0]);
}

TEST(ProgressLineOutput, QuickScanStaysSilent) {
    Pty pty(80);
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
    ScanProgress p;
    ProgressLine line;
    ASSERT_TRUE(line.start(p, pty.terminal()));
    p.add(10, 100);
    std::this_thread::sleep_for(100ms);
    p.finish();
    line.stop();
    EXPECT_EQ(pty.drain(), "");
}

// A scan of a second and a half, fed by hand: nothing in the first half
// second, then lines rewritten in place, each within the width, and the
// line erased at the end with nothing after it.
TEST(ProgressLineOutput, RewrittenInPlaceThenErased) {
    Pty pty(50);
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
    ScanProgress p;
    ProgressLine line;
    ASSERT_TRUE(line.start(p, pty.terminal()));
    std::atomic<bool> done{false};
    std::thread scan([&] {
        std::string path = "/scan/" + std::string(60, 'd') + "/\x1b[31mred";
        for (int i = 0; i < 150 && !done; ++i) {
            p.add(1000, std::uint64_t{1} << 30);
            if (p.pathWanted()) p.setPath(path.data(), path.size());
            std::this_thread::sleep_for(10ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    std::string early = pty.drain(10ms);
    scan.join();
    p.finish();
    line.stop();
    std::string out = pty.drain();
    EXPECT_EQ(early, "") << "shown before half a second";
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    EXPECT_EQ(out.find("\x1b[31m"), std::string::npos) << "a raw escape reached the terminal";
    // Every update: "\r", the line, "\033[K"; the last one erases.
    EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
        ASSERT_EQ(out[at], '\r') << out;
        std::size_t end = out.find("\x1b[K", at);
        ASSERT_NE(end, std::string::npos) << out;
        lines.push_back(out.substr(at + 1, end - at - 1));
        at = end + 3;
    }
    ASSERT_GE(lines.size(), 4u) << "a few updates a second";
    EXPECT_EQ(lines.back(), "");
    lines.pop_back();
    for (const std::string& l : lines) {
        EXPECT_EQ(l.rfind("arbo: ", 0), 0u) << l;
        EXPECT_NE(l.find(" entries, "), std::string::npos) << l;
        EXPECT_NE(l.find(" GiB, "), std::string::npos) << l;
        EXPECT_LE(l.size(), 49u) << l;
    }
    // The counts grow, and the directory shows its end.
    EXPECT_NE(lines.front(), lines.back());
    EXPECT_NE(lines.back().find(", ...d"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("d/\\x1b[31mred"), std::string::npos) << lines.back();
}

}  // namespace
