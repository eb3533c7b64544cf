// Makes a reproducible directory tree for the benchmarks.
//
//   gentree KIND DIR [--seed N] [--entries N] [--dry-run] [--ncdu FILE]
//
// KIND:
//   big   1,000,000 entries (--entries to change), about 8% directories,
//         fan-out 5 to 50, depth up to 12; files mostly empty or sparse, some
//         small files with real content, a few of 5 GiB.
//   wide  10 directories of 10,000 files each.
//   tiny  a few hundred entries shaped like "big" (for smoke runs).
//   chain 60,000 nested directories named "d" (--entries to change), one
//         inside the other, with one 1,000-byte file "f" in the deepest.
//
// --dry-run only prints what would be made. --ncdu writes the tree to FILE
// instead, as an ncdu export file whose root is named DIR, and makes nothing
// on disk: trees larger than the file system's inodes allow ("-" writes to
// standard output). DIR must not exist yet or be empty. The same KIND, seed and entry count give
// the same names, shapes and sizes. Large sizes are made with ftruncate, so the
// disk space really used stays small (well under 1 GB for "big"): only the
// small files hold data, one block each.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Node {
    std::uint32_t parent;
    std::uint32_t firstChild = 0;  // index in `nodes` of the first child
    std::uint32_t childCount = 0;
    std::uint8_t depth;
    bool directory;
    std::uint64_t size = 0;
    std::uint32_t dataBytes = 0;  // bytes of real content written before the sparse part
    std::string name;
};

struct Options {
    std::string kind;
    std::string dir;
    std::uint64_t seed = 1;
    std::uint64_t entries = 0;
    bool dryRun = false;
    std::string ncdu;  // the export file to write instead of the tree
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gentree: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: gentree big|wide|tiny|chain DIR [--seed N] [--entries N] [--dry-run] [--ncdu FILE]\n");
    std::exit(2);
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t uniform(std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng_);
    }
    double real() { return std::uniform_real_distribution<double>(0, 1)(rng_); }

    // A name like the ones people and programs give: a stem of letters and
    // digits, sometimes separated, often an extension; unique through `serial`.
    std::string name(std::uint64_t serial, bool directory) {
        static const char* const stems[] = {"data", "img", "report", "src", "build", "cache", "log", "lib",
                                            "test", "doc", "backup", "photo", "notes", "module", "tmp", "v"};
        static const char* const exts[] = {".txt", ".jpg", ".c", ".h", ".log", ".dat", ".gz", ".json",
                                           ".png", ".o", ".md", ".tar", ".py", ".bin"};
        std::string s = stems[uniform(0, std::size(stems) - 1)];
        if (real() < 0.5) {
            s += real() < 0.5 ? '_' : '-';
            for (auto n = uniform(2, 12); n > 0; --n) s += "abcdefghijklmnopqrstuvwxyz0123456789"[uniform(0, 35)];
        }
        s += std::to_string(serial);
        if (!directory && real() < 0.8) s += exts[uniform(0, std::size(exts) - 1)];
        return s;
    }

    // A file size: mostly small, a long tail up to a few GB, some empty.
    void fileSize(Node& n) {
        double r = real();
        if (r < 0.10) {
            n.size = 0;
        } else if (r < 0.15) {
            // Small file with real content (one block on disk).
            n.size = uniform(1, 4000);
            n.dataBytes = static_cast<std::uint32_t>(n.size);
        } else {
            // Sparse: log-uniform from 1 byte to about 4 GiB.
            double bits = real() * 32.0;
            n.size = static_cast<std::uint64_t>(std::exp2(bits));
        }
    }

private:
    std::mt19937_64 rng_;
};

// The shape of a tree like "big": directories are filled in random order, each
// with a fan-out of 5 to 50 entries, until the entry budget is spent.
std::vector<Node> shapeBig(Generator& g, std::uint64_t entries, std::uint64_t hugeFiles) {
    constexpr int kMaxDepth = 12;
    constexpr double kDirectoryShare = 0.15;
    std::vector<Node> nodes;
    nodes.reserve(entries + 1);
    nodes.push_back(Node{0, 0, 0, 0, true, 0, 0, ""});
    std::vector<std::uint32_t> pending{0};
    std::uint64_t serial = 0;
    std::uint64_t made = 0;
    while (made < entries && !pending.empty()) {
        std::size_t pick = g.uniform(0, pending.size() - 1);
        std::uint32_t dir = pending[pick];
        pending[pick] = pending.back();
        pending.pop_back();
        std::uint64_t fan = std::min<std::uint64_t>(g.uniform(5, 50), entries - made);
        nodes[dir].firstChild = static_cast<std::uint32_t>(nodes.size());
        nodes[dir].childCount = static_cast<std::uint32_t>(fan);
        std::uint8_t depth = static_cast<std::uint8_t>(nodes[dir].depth + 1);
        for (std::uint64_t i = 0; i < fan; ++i) {
            Node n{dir, 0, 0, depth, false, 0, 0, ""};
            // The last directories made must still be able to take children,
            // and the budget must not run dry with nothing left pending.
            n.directory = depth < kMaxDepth && (g.real() < kDirectoryShare || pending.empty());
            n.name = g.name(serial++, n.directory);
            if (!n.directory) g.fileSize(n);
            if (n.directory) pending.push_back(static_cast<std::uint32_t>(nodes.size()));
            nodes.push_back(std::move(n));
            ++made;
        }
    }
    // A few files of 5 GiB, spread through the tree.
    for (std::uint64_t k = 0; k < hugeFiles && nodes.size() > 1; ++k) {
        for (int tries = 0; tries < 1000; ++tries) {
            Node& n = nodes[g.uniform(1, nodes.size() - 1)];
            if (!n.directory && n.dataBytes == 0) {
                n.size = 5ull << 30;
                break;
            }
        }
    }
    return nodes;
}

std::vector<Node> shapeWide(Generator& g) {
    std::vector<Node> nodes;
    nodes.push_back(Node{0, 1, 10, 0, true, 0, 0, ""});
    std::uint64_t serial = 0;
    for (int d = 0; d < 10; ++d) nodes.push_back(Node{0, 0, 10000, 1, true, 0, 0, g.name(serial++, true)});
    for (int d = 0; d < 10; ++d) {
        nodes[1 + d].firstChild = static_cast<std::uint32_t>(nodes.size());
        for (int f = 0; f < 10000; ++f) {
            Node n{static_cast<std::uint32_t>(1 + d), 0, 0, 2, false, 0, 0, g.name(serial++, false)};
            g.fileSize(n);
            nodes.push_back(std::move(n));
        }
    }
    return nodes;
}

void writeFile(int dirfd, const Node& n, std::vector<char>& buffer) {
    int fd = openat(dirfd, n.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("create " + n.name);
    if (n.dataBytes != 0) {
        if (buffer.size() < n.dataBytes) buffer.resize(n.dataBytes, 'x');
        if (write(fd, buffer.data(), n.dataBytes) != static_cast<ssize_t>(n.dataBytes)) fail("write " + n.name);
    }
    if (n.size != n.dataBytes && ftruncate(fd, static_cast<off_t>(n.size)) != 0) fail("truncate " + n.name);
    close(fd);
}

// Writes the children of nodes[index] into the directory open on `dirfd`.
void writeTree(const std::vector<Node>& nodes, std::uint32_t index, int dirfd, std::vector<char>& buffer) {
    const Node& d = nodes[index];
    for (std::uint32_t i = 0; i < d.childCount; ++i) {
        std::uint32_t c = d.firstChild + i;
        const Node& n = nodes[c];
        if (!n.directory) {
            writeFile(dirfd, n, buffer);
            continue;
        }
        if (mkdirat(dirfd, n.name.c_str(), 0755) != 0) fail("mkdir " + n.name);
        if (n.childCount == 0) continue;
        int sub = openat(dirfd, n.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub < 0) fail("open " + n.name);
        writeTree(nodes, c, sub, buffer);
        close(sub);
    }
}

Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--seed" || a == "--entries") && i + 1 < argc) {
            char* end = nullptr;
            std::uint64_t v = std::strtoull(argv[++i], &end, 10);
            if (end == nullptr || *end != 0) usage();
            (a == "--seed" ? o.seed : o.entries) = v;
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "--ncdu" && i + 1 < argc) {
            o.ncdu = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            usage();
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) usage();
    o.kind = positional[0];
    o.dir = positional[1];
    if (o.kind != "big" && o.kind != "wide" && o.kind != "tiny" && o.kind != "chain") usage();
    return o;
}

}  // namespace

static void writeAll(const Options& o, const std::vector<Node>& nodes);
static void writeExport(const Options& o, const std::vector<Node>& nodes);
static void writeChain(const Options& o, std::uint64_t levels);

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    if (o.kind == "chain") {
        std::uint64_t levels = o.entries ? o.entries : 60000;
        if (!o.ncdu.empty()) {
            std::fprintf(stderr, "gentree: --ncdu takes big, wide or tiny\n");
            return 2;
        }
        if (!o.dryRun) writeChain(o, levels);
        std::printf("%s: %llu nested directories and one file, depth %llu\n", o.dir.c_str(),
                    static_cast<unsigned long long>(levels), static_cast<unsigned long long>(levels + 1));
        return 0;
    }
    Generator g(o.seed);
    std::vector<Node> nodes;
    if (o.kind == "wide") {
        nodes = shapeWide(g);
    } else if (o.kind == "tiny") {
        nodes = shapeBig(g, o.entries ? o.entries : 300, 1);
    } else {
        nodes = shapeBig(g, o.entries ? o.entries : 1000000, 5);
    }

    if (!o.ncdu.empty()) writeExport(o, nodes);
    else if (!o.dryRun) writeAll(o, nodes);
    std::uint64_t dirs = 0, depth = 0, sparse = 0, real = 0, emptyDirs = 0;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        dirs += nodes[i].directory;
        emptyDirs += nodes[i].directory && nodes[i].childCount == 0;
        depth = std::max<std::uint64_t>(depth, nodes[i].depth);
        if (!nodes[i].directory) (nodes[i].dataBytes ? real : sparse) += nodes[i].size;
    }
    std::printf("%s: %zu entries, %llu directories (%llu empty), depth %llu, %llu bytes in real files, "
                "%llu apparent bytes sparse\n",
                o.dir.c_str(), nodes.size() - 1, static_cast<unsigned long long>(dirs),
                static_cast<unsigned long long>(emptyDirs), static_cast<unsigned long long>(depth),
                static_cast<unsigned long long>(real), static_cast<unsigned long long>(sparse));
    return 0;
}

static void writeAll(const Options& o, const std::vector<Node>& nodes) {
    if (mkdir(o.dir.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + o.dir);
    int root = open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) fail("open " + o.dir);
    DIR* check = fdopendir(dup(root));
    if (check == nullptr) fail("read " + o.dir);
    while (dirent* e = readdir(check)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            std::fprintf(stderr, "gentree: %s is not empty\n", o.dir.c_str());
            std::exit(1);
        }
    }
    closedir(check);

    std::vector<char> buffer;
    writeTree(nodes, 0, root, buffer);
    close(root);
}

// Each level is made relative to the one above it, so the chain can be far
// deeper than any path the system would take whole.
static void writeChain(const Options& o, std::uint64_t levels) {
    if (mkdir(o.dir.c_str(), 0755) != 0) fail("mkdir " + o.dir);
    int at = open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) fail("open " + o.dir);
    for (std::uint64_t i = 0; i < levels; ++i) {
        if (mkdirat(at, "d", 0755) != 0) fail("mkdir d");
        int sub = openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (sub < 0) fail("open d");
        close(at);
        at = sub;
    }
    int f = openat(at, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (f < 0 || ftruncate(f, 1000) != 0) fail("write f");
    close(f);
    close(at);
}

// The tree as ncdu exports it: a directory is an array of its own object and
// its entries'. A file's allocated size is one block when it holds data, none
// when sparse; a directory takes one block. The names are letters, digits and
// "._-" only: nothing to escape.
static void writeExport(const Options& o, const std::vector<Node>& nodes) {
    std::FILE* out = o.ncdu == "-" ? stdout : std::fopen(o.ncdu.c_str(), "w");
    if (out == nullptr) fail("create " + o.ncdu);
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    std::fprintf(out, "[1,2,{\"progname\":\"gentree\",\"progver\":\"1\",\"timestamp\":0},\n");
    std::fprintf(out, "[{\"name\":\"%s\",\"asize\":4096,\"dsize\":4096,\"dev\":1}", o.dir.c_str());
    // The directories on the way down, each with its next child.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> way{{0, 0}};
    while (!way.empty()) {
        auto& [dir, next] = way.back();
        if (next == nodes[dir].childCount) {
            std::fputc(']', out);
            way.pop_back();
            continue;
        }
        std::uint32_t c = nodes[dir].firstChild + next++;
        const Node& n = nodes[c];
        if (n.directory) {
            std::fprintf(out, ",\n[{\"name\":\"%s\",\"asize\":4096,\"dsize\":4096}", n.name.c_str());
            way.emplace_back(c, 0);
        } else {
            std::fprintf(out, ",\n{\"name\":\"%s\",\"asize\":%llu,\"dsize\":%d}", n.name.c_str(),
                         static_cast<unsigned long long>(n.size), n.dataBytes != 0 ? 4096 : 0);
        }
    }
    std::fputs("]\n", out);
    if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) fail("write " + o.ncdu);
}
