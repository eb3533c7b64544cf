// The scene of a scanned tree and its hit test, made on one thread and on
// many, side by side:
//
//   layout-bench [--rounds R] [--threads N] DIR
//   layout-bench --visible [--rounds R] [--threads N] DIR
//
// DIR is scanned once. For its root and for the root's child with the most
// entries below it, each round builds the scene with one thread and then
// with N (default: one per processor), the order swapped every other round,
// and makes the hit test of each the same two ways; the medians of R rounds
// (default 5) are printed, with the median of the per-round ratios. Every
// scene made with N threads is compared with the one-thread scene record by
// record: the program ends with status 1 at the first difference.
#include "app/startup.h"
#include "platform/threads.h"
#include "scene/Build.h"
#include "scene/Scene.h"
#include "scene/Visible.h"
#include "tree/Walk.h"
#include "ui/Click.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their round order. An even count gives the
// upper of the two middle values: four samples give the third smallest. The vector must not be
// empty, which holds because the round loops run at least once.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::size_t entriesBelow(const Tree::SNode* node) {
    std::vector<WalkLevel> stack;
    std::size_t n = 0;
    walkBelow(node, stack, [&n](const Tree::SNode*, unsigned) { return ++n, true; });
    return n;
}

// The greatest depth the walk hands to its callback, or 0 when it visits nothing. It is worked out
// before any clock starts, as buildScene takes it as an argument.
float depthBelow(const Tree::SNode* node) {
    std::vector<WalkLevel> stack;
    unsigned deepest = 0;
    walkBelow(node, stack, [&deepest](const Tree::SNode*, unsigned depth) {
        deepest = std::max(deepest, depth);
        return true;
    });
    return static_cast<float>(deepest);
}

// Compares bytes, not fields: any padding counts, and 0.0 differs from -0.0 although the two are
// equal as floats. Two empty lists are equal without a look at their data pointers, since memcmp
// needs valid pointers even for a length of zero.
template <typename Record>
bool same(const RecordList<Record>& a, const RecordList<Record>& b) {
    return a.count() == b.count() &&
           (a.count() == 0 ||
            std::memcmp(a.data(), b.data(), sizeof(Record) * static_cast<std::size_t>(a.count())) == 0);
}

// FNV-1a over the kept records and their parts.
std::uint64_t hashOf(const VisibleParts& p) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](std::uint64_t v) {
        // Folds in the low 40 bits of v, lowest byte first. The parts value starts at bit 32, so
        // its low byte is the fifth and last one taken.
        for (int i = 0; i < 5; ++i, v >>= 8) h = (h ^ (v & 0xff)) * 1099511628211ull;
    };
    for (const VisibleRecord& r : p.quads) mix(std::uint64_t{r.index} | std::uint64_t{r.parts} << 32);
    // Marks the end of the quads, so that moving a record from the end of one list to the start of
    // the other changes the bytes hashed.
    mix(~std::uint64_t{0});
    for (const VisibleRecord& r : p.lines) mix(std::uint64_t{r.index} | std::uint64_t{r.parts} << 32);
    return h;
}

bool sameParts(const VisibleParts& a, const VisibleParts& b) {
    auto eq = [](const std::vector<VisibleRecord>& x, const std::vector<VisibleRecord>& y) {
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](VisibleRecord u, VisibleRecord v) {
                   return u.index == v.index && u.parts == v.parts;
               });
    };
    // The two totals come first, so a difference there ends the comparison before any record is
    // walked. The order of records within a list counts.
    return a.primitives == b.primitives && a.uncovered == b.uncovered && eq(a.quads, b.quads) && eq(a.lines, b.lines);
}

constexpr int kPictureSide = 768;

int visibleRun(const std::vector<const Tree::SNode*>& shown, int rounds, unsigned threads) {
    std::printf("medians of %d rounds, ms; threads %u; picture %d by %d\n", rounds, threads, kPictureSide, kPictureSide);
    std::printf("%-24s %9s %9s %9s %9s %9s %9s %18s\n", "root shown", "entries", "records", "find 1", "find N",
                "uncovered", "kept", "hash");
    for (const Tree::SNode* node : shown) {
        std::size_t entries = entriesBelow(node);
        // Built once, before any clock starts: only findVisibleParts is timed here, and every run
        // for this node reads the same scene.
        Scene scene = buildScene(node, depthBelow(node), entries, threads);
        std::vector<double> one, many;
        VisibleParts first, parts;
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 2; ++k) {
                // Even rounds start with N threads, odd ones with a single thread: r = 0, k = 0
                // compares true with false and gives false. Swapping the order spreads the effect
                // of warm caches over both.
                bool single = (k == 0) == (r % 2 == 1);
                Clock::time_point start = Clock::now();
                parts = findVisibleParts(scene, kPictureSide, kPictureSide, single ? 1 : threads);
                (single ? one : many).push_back(msSince(start));
                // The very first result, made with N threads, is the reference for all later runs
                // of this node, so two runs with the same thread count that disagree are caught as
                // well.
                if (r == 0 && k == 0) first = parts;
                else if (!sameParts(first, parts)) {
                    std::fprintf(stderr, "layout-bench: the parts kept of %s depend on the thread count\n",
                                 node->getName());
                    return 1;
                }
            }
        }
        // After the loop `parts` holds the last run, which matched the reference, so the totals
        // and the hash printed below hold for every run of this node.
        std::size_t records = static_cast<std::size_t>(scene.quadrilateres.count() + scene.lignes.count());
        std::printf("%-24.24s %9zu %9zu %9.1f %9.1f %9zu %9zu %18llx\n", node->getName(), entries, records, median(one),
                    median(many), parts.uncovered, parts.primitives, static_cast<unsigned long long>(hashOf(parts)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    unsigned threads = ProcessorCount();
    const char* dir = nullptr;
    bool visible = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--visible") == 0) visible = true;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (argv[i][0] != '-' && dir == nullptr) dir = argv[i];
        else rounds = 0;
    }
    // A number atoi can't read comes out as 0, so it ends here with the usage text. Status 2 keeps
    // a bad command line apart from status 1, a difference between results.
    if (dir == nullptr || rounds < 1 || threads < 1) {
        std::fprintf(stderr, "usage: layout-bench [--visible] [--rounds R] [--threads N] DIR\n");
        return 2;
    }
    loadTree(dir, 0);
    const Tree::SNode* root = tree->getRoot();
    std::vector<const Tree::SNode*> shown{root};
    const Tree::SNode* largest = nullptr;
    std::size_t most = 0;
    for (unsigned i = 0; i < root->getNbChild(); ++i) {
        const Tree::SNode* c = root->getChild(static_cast<int>(i));
        std::size_t n = c->getNbChild() != 0 ? entriesBelow(c) : 0;
        // Strictly greater, so the first of equals stays: children with 3, 7 and 7 entries give
        // the second. When no child has entries below it, `largest` stays null and only the root
        // is measured.
        if (n > most) most = n, largest = c;
    }
    if (largest != nullptr) shown.push_back(largest);
    if (visible) return visibleRun(shown, rounds, threads);

    std::printf("medians of %d rounds, ms; threads %u\n", rounds, threads);
    std::printf("%-24s %9s %9s %9s %7s %9s %9s %7s\n", "root shown", "entries", "scene 1", "scene N", "ratio",
                "hit 1", "hit N", "ratio");
    for (const Tree::SNode* node : shown) {
        std::size_t entries = entriesBelow(node);
        float depth = depthBelow(node);
        std::vector<double> one, many, ratio, hitOne, hitMany, hitRatio;
        for (int r = 0; r < rounds; ++r) {
            double t1 = 0, tn = 0, h1 = 0, hn = 0;
            // New in every round, so each timed assignment replaces an empty scene and the
            // comparison below is between the two scenes of the same round.
            Scene sequential, parallel;
            for (int k = 0; k < 2; ++k) {
                bool first = (k == 0) == (r % 2 == 0);
                Clock::time_point start = Clock::now();
                if (first) {
                    sequential = buildScene(node, depth, entries, 1);
                    t1 = msSince(start);
                    start = Clock::now();
                    HitTest hit(sequential.btnr, 1);
                    // Read while `hit` is still alive, so taking the hit test down is not part of
                    // the time.
                    h1 = msSince(start);
                } else {
                    parallel = buildScene(node, depth, entries, threads);
                    tn = msSince(start);
                    start = Clock::now();
                    HitTest hit(parallel.btnr, threads);
                    hn = msSince(start);
                }
            }
            if (!same(sequential.quadrilateres, parallel.quadrilateres) || !same(sequential.lignes, parallel.lignes) ||
                !same(sequential.btnr, parallel.btnr)) {
                std::fprintf(stderr, "layout-bench: the scenes of %s differ\n", node->getName());
                return 1;
            }
            one.push_back(t1);
            many.push_back(tn);
            // Pairs two builds made close together, so a slow spell of the machine tends to touch
            // both. 40 ms with one thread and 10 ms with N give 0.25; below 1, N threads were
            // faster.
            ratio.push_back(tn / t1);
            hitOne.push_back(h1);
            hitMany.push_back(hn);
            hitRatio.push_back(hn / h1);
        }
        std::printf("%-24.24s %9zu %9.1f %9.1f %7.2f %9.1f %9.1f %7.2f\n", node->getName(), entries, median(one),
                    median(many), median(ratio), median(hitOne), median(hitMany), median(hitRatio));
    }
    return 0;
}
