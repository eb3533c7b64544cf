// Robustness checks of the start-up scan: an independent walk of the same tree
// (openat + fstatat, links never followed) that says what every node must
// weigh, a comparison of the scanned tree with it, and checks of the scene.
#pragma once

#include "app/startup.h"
#include "scene/Build.h"
#include "scene/Scene.h"
#include "support/fixture.h"
#include "support/loaded_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace robust {

// What one node must be: its name, its weight and its children.
struct Expected {
    std::string name;
    double weight = 0;
    std::vector<Expected> children;
};

// Whether the walk may list the directory described by `st`.
using Descend = std::function<bool(const struct stat&)>;

// Walks the entry `name` relative to `dirfd`, one descriptor per level (no path
// is ever built, so depth and length don't matter). A leaf weighs its lstat
// size, a directory with children the sum of theirs. A directory that can't be
// opened, or whose entries can't all be stat'ed, or that `descend` refuses, is
// a leaf; an entry that can't be stat'ed weighs 0.
inline Expected walkAt(int dirfd, const std::string& name, const std::string& shown, const Descend& descend) {
    Expected e;
    e.name = shown;
    struct stat st {};
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return e;
    e.weight = static_cast<double>(st.st_size);
    if (!S_ISDIR(st.st_mode) || (descend && !descend(st))) return e;
    int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return e;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return e;
    }
    std::vector<std::string> names;
    while (dirent* de = readdir(d)) {
        std::string n = de->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    for (const std::string& n : names) {
        struct stat cs {};
        if (fstatat(::dirfd(d), n.c_str(), &cs, AT_SYMLINK_NOFOLLOW) != 0 && errno == EACCES) {
            closedir(d);
            return e;  // readable but not searchable: nothing inside can be weighed
        }
    }
    for (const std::string& n : names) e.children.push_back(walkAt(::dirfd(d), n, n, descend));
    closedir(d);
    if (!e.children.empty()) {
        double sum = 0;
        for (const Expected& c : e.children) sum += c.weight;
        e.weight = sum;
    }
    return e;
}

inline Expected walk(const std::string& path, const Descend& descend = {}) {
    return walkAt(AT_FDCWD, path, path, descend);
}

// A name as C++ source would write it, so that any byte shows in a message.
inline std::string printable(const std::string& s) {
    std::ostringstream out;
    out << '"';
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out << c;
        } else {
            static const char hex[] = "0123456789abcdef";
            out << "\\x" << hex[c >> 4] << hex[c & 15];
        }
    }
    out << '"';
    return out.str();
}

inline int countNodes(const Tree::SNode* n) {
    int total = 1;
    for (unsigned i = 0; i < n->getNbChild(); ++i) total += countNodes(n->getChild(static_cast<int>(i)));
    return total;
}

inline Tree::SNode* child(const Tree::SNode* node, const std::string& name) {
    for (unsigned i = 0; i < node->getNbChild(); ++i)
        if (name == node->getChild(static_cast<int>(i))->getName()) return node->getChild(static_cast<int>(i));
    return nullptr;
}

// The first difference between the scanned `node` and `e` under the path
// `where`, or "" when they agree: the same name, the same children (compared
// by name, whatever their order), none of them twice, and the same weight.
inline std::string differs(const Tree::SNode* node, const Expected& e, const std::string& where) {
    if (e.name != node->getName())
        return where + ": name " + printable(node->getName()) + ", expected " + printable(e.name);
    std::vector<const Tree::SNode*> got;
    for (unsigned i = 0; i < node->getNbChild(); ++i) got.push_back(node->getChild(static_cast<int>(i)));
    auto byName = [](const Tree::SNode* a, const Tree::SNode* b) { return std::strcmp(a->getName(), b->getName()) < 0; };
    std::sort(got.begin(), got.end(), byName);
    for (std::size_t i = 1; i < got.size(); ++i)
        if (std::strcmp(got[i - 1]->getName(), got[i]->getName()) == 0)
            return where + ": " + printable(got[i]->getName()) + " is listed twice";
    std::vector<const Expected*> want;
    for (const Expected& c : e.children) want.push_back(&c);
    std::sort(want.begin(), want.end(), [](const Expected* a, const Expected* b) { return a->name < b->name; });
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < got.size() || j < want.size()) {
        int cmp = i == got.size() ? 1 : j == want.size() ? -1 : std::strcmp(got[i]->getName(), want[j]->name.c_str());
        if (cmp < 0) return where + ": unexpected child " + printable(got[i]->getName());
        if (cmp > 0) return where + ": missing child " + printable(want[j]->name);
        std::string d = differs(got[i], *want[j], where + "/" + printable(want[j]->name));
        if (!d.empty()) return d;
        ++i;
        ++j;
    }
    // Last, so that the deepest difference is the one reported.
    if (!(node->weight == e.weight)) {
        std::ostringstream out;
        out.precision(17);
        out << where << ": weight " << node->weight << ", expected " << e.weight;
        return out.str();
    }
    return "";
}

// The first fault in `scene`, laid out for `n` nodes below the root, or "":
// one rectangle, one line and two buttons per node, every coordinate finite,
// shades in [0, 1], every button name terminated.
inline std::string sceneFault(const Scene& scene, int n) {
    const RecordList<SQuad>& quadrilateres = scene.quadrilateres;
    const RecordList<SLine>& lignes = scene.lignes;
    const RecordList<SButton>& btnr = scene.btnr;
    std::ostringstream out;
    if (quadrilateres.count() != n || lignes.count() != n || btnr.count() != 2 * n) {
        out << "counts " << quadrilateres.count() << "/" << lignes.count() << "/" << btnr.count() << " for " << n
            << " nodes";
        return out.str();
    }
    auto finite = [](std::initializer_list<float> v) {
        return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
    };
    for (int k = 0; k < n; ++k) {
        const SQuad& q = quadrilateres[k];
        if (!finite({q.x1, q.y1, q.x2, q.y2, q.shade}) || q.shade < 0 || q.shade > 1) {
            out << "rectangle " << k << ": " << q.x1 << " " << q.y1 << " " << q.x2 << " " << q.y2 << " " << q.shade;
            return out.str();
        }
        const SLine& l = lignes[k];
        if (!finite({l.x1, l.y1, l.x2, l.y2, l.shade})) {
            out << "line " << k << ": " << l.x1 << " " << l.y1 << " " << l.x2 << " " << l.y2;
            return out.str();
        }
    }
    for (int k = 0; k < 2 * n; ++k) {
        const SButton& b = btnr[k];
        if (!finite({b.xmin, b.xmax, b.ymin, b.ymax}) || std::memchr(b.name, 0, sizeof b.name) == nullptr) {
            out << "button " << k;
            return out.str();
        }
    }
    return "";
}

// Lays out the scene of the loaded tree both ways, side by side on two
// threads and one layout after the other, and returns the first fault in it
// (see sceneFault), or "" when there is none and both ways gave the same
// records, byte for byte.
inline std::string layOutAndCheckScene() {
    const Tree::SNode* root = tree->getRoot();
    int n = countNodes(root) - 1;
    Scene sideBySide = buildScene(root, profmax_val, static_cast<std::size_t>(n), 2);
    std::string fault = sceneFault(sideBySide, n);
    if (!fault.empty()) return fault;
    Scene plain = buildScene(root, profmax_val, 0, 1);
    auto same = [](const auto& a, const auto& b) {
        using Record = std::remove_cvref_t<decltype(a[0])>;
        return a.count() == b.count() &&
               (a.count() == 0 ||
                std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.count()) * sizeof(Record)) == 0);
    };
    if (!same(sideBySide.quadrilateres, plain.quadrilateres) || !same(sideBySide.lignes, plain.lignes) ||
        !same(sideBySide.btnr, plain.btnr))
        return "the scene laid out side by side differs from the one laid out plainly";
    return "";
}

// Each test scans into the global tree, emptied between tests, and lays out
// scenes of its own.
class Robust : public LoadedTreeTest {
protected:
    // Scans `path` and compares the tree with an independent walk of it.
    static std::string scanAndCompare(const std::string& path, const Descend& descend = {}) {
        Expected want = walk(path, descend);
        return differs(scan(path), want, printable(path));
    }
};

// Scans read ahead on a pool of threads by default; these tests run both ways.
struct ScanThreads {
    unsigned threads;
    const char* what;
};
inline constexpr ScanThreads kScanThreads[] = {{1, "one thread"}, {0, "a thread per processor"}};

using fixture::inChild;
using fixture::report;

}  // namespace robust
