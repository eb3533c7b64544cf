#include "scene/Build.h"

#include "platform/memory.h"
#include "platform/threads.h"
#include "scene/Crew.h"
#include "scene/Layouts.h"
#include "tree/OutOfMemory.h"
#include "tree/Walk.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// Each node below the root is one rectangle and one button of the treemap, in
// depth-first pre-order, and one line and one button of the diagram, where a
// node's children with children come first, each followed by its subtree, and
// its leaves last. Where the records of any run of siblings go follows from
// the number of entries below each: with those counted, the layouts are cut
// into parts laid out side by side, each written straight into its place.
//
// A part starts from the very state the whole walk has there (a division's
// slice end, a placing's span end, a leaf's x), worked out by stepping over
// the siblings before it with the functions the walk itself uses: every
// record is the one the whole walk makes, bit for bit.

namespace {

// Threads that fault the scene's memory in while the layouts fill it: a few
// are enough, more only contend for the kernel's page allocator.
constexpr unsigned kPrefaultThreads = 4;
// Laid out in parts, the layouts write all over the lists at once and outrun
// a few: faulting in steps still beats a fault per page, up to about eight.
constexpr unsigned kPrefaultThreadsInParts = 8;

// Parts per thread: enough that threads which finish early find more.
constexpr std::size_t kPartsPerThread = 8;
// No part smaller than this: below it, a part costs more to hand out than to do.
constexpr std::size_t kSmallestPart = 2048;
// A tree with fewer entries is laid out on the calling thread alone: starting
// threads costs more than they save.
constexpr std::size_t kParallelFrom = 32768;
// Entries per thread at least: fewer threads for a tree of a few parts.
constexpr std::size_t kEntriesPerThread = 8192;

void done(void (*stepDone)(const char*), const char* step) {
    if (stepDone != nullptr) stepDone(step);
}

// The count of a node whose entries are cut into parts: the entries below it
// and below each of its children.
struct Counted {
    std::uint64_t below;
    const std::uint32_t* children;
};
using CountedNodes = std::unordered_map<const Tree::SNode*, Counted>;

// What one thread finds while counting: every node with at least `big`
// entries below it, with the entries below each of its children.
struct Found {
    std::vector<const Tree::SNode*> nodes;
    std::vector<std::uint64_t> below;
    std::vector<std::size_t> at;  // where its children's counts start
    std::vector<std::uint32_t> children;
    std::uint64_t directories = 0;  // the entries counted that have children
    unsigned deepest = 0;           // the deepest of them, in levels below the root

    void keep(const Tree::SNode* node, std::uint64_t count, const std::uint32_t* counts, std::size_t n) {
        nodes.push_back(node);
        below.push_back(count);
        at.push_back(children.size());
        children.insert(children.end(), counts, counts + n);
    }
};

// The entries below `top`, `level` levels below the root, each node found
// with at least `big` below it kept in `found`, which also counts the
// directories met and the deepest level. The walk keeps the counts of the
// children seen so far of each node on its way down, to keep them when the
// node turns out big.
std::uint64_t countBelow(const Tree::SNode* top, unsigned level, std::uint64_t big, Found& found) {
    struct Frame {
        const Tree::SNode* node;
        unsigned next;
        std::size_t seenFrom;  // its children's counts in `seen`
        std::uint64_t count;
    };
    std::vector<Frame> stack;
    std::vector<std::uint32_t> seen;
    stack.push_back(Frame{top, 0, 0, 0});
    for (;;) {
        Frame& f = stack.back();
        if (f.next == f.node->getNbChild()) {
            std::uint64_t count = f.count;
            if (count >= big) found.keep(f.node, count, seen.data() + f.seenFrom, seen.size() - f.seenFrom);
            seen.resize(f.seenFrom);
            stack.pop_back();
            if (stack.empty()) return count;
            stack.back().count += 1 + count;
            seen.push_back(static_cast<std::uint32_t>(count));
            continue;
        }
        const Tree::SNode* child = f.node->getChild(static_cast<int>(f.next++));
        found.deepest = std::max(found.deepest, level + static_cast<unsigned>(stack.size()));
        if (child->getNbChild() == 0) {
            f.count += 1;
            seen.push_back(0);
        } else {
            ++found.directories;
            stack.push_back(Frame{child, 0, seen.size(), 0});
        }
    }
}

// Counts the entries below `root` on the crew: the first levels of the tree
// are walked here until there are enough directories to share out, then each
// of those is counted by one thread. Fills `counted` with the root and every
// node with at least `big` entries below it, and `shape` with the root's;
// returns the root's count.
std::uint64_t countTree(Crew& crew, const Tree::SNode* root, std::uint64_t big, CountedNodes& counted,
                        std::vector<Found>& found, SubtreeShape& shape) {
    const std::size_t wanted = std::size_t{crew.size()} * 16;
    constexpr std::size_t kMostAbove = 1 << 14;
    std::vector<const Tree::SNode*> above;  // walked here, level by level
    std::vector<const Tree::SNode*> level{root};
    std::vector<const Tree::SNode*> next;
    unsigned depth = 0;  // of the nodes in `level`
    std::uint64_t directories = 0;
    unsigned deepest = 0;
    while (!level.empty() && level.size() < wanted && above.size() < kMostAbove) {
        next.clear();
        for (const Tree::SNode* node : level) {
            above.push_back(node);
            if (node->getNbChild() != 0) deepest = depth + 1;
            for (unsigned i = 0; i < node->getNbChild(); ++i) {
                const Tree::SNode* child = node->getChild(static_cast<int>(i));
                if (child->getNbChild() != 0) next.push_back(child);
            }
        }
        directories += next.size();
        level.swap(next);
        ++depth;
    }
    found.assign(crew.size() + 1, Found{});
    std::vector<std::uint64_t> levelCounts(level.size());
    crew.run(level.size(), [&](std::size_t i, unsigned worker) {
        levelCounts[i] = countBelow(level[i], depth, big, found[worker]);
    });
    std::unordered_map<const Tree::SNode*, std::uint64_t> below;
    below.reserve(level.size() + above.size());
    for (std::size_t i = 0; i < level.size(); ++i) below[level[i]] = levelCounts[i];
    // The nodes walked here, each after every node of the level below it.
    Found& mine = found.back();
    std::vector<std::uint32_t> counts;
    for (std::size_t k = above.size(); k-- > 0;) {
        const Tree::SNode* node = above[k];
        counts.clear();
        std::uint64_t count = 0;
        for (unsigned i = 0; i < node->getNbChild(); ++i) {
            const Tree::SNode* child = node->getChild(static_cast<int>(i));
            std::uint64_t c = child->getNbChild() == 0 ? 0 : below.at(child);
            counts.push_back(static_cast<std::uint32_t>(c));
            count += 1 + c;
        }
        below[node] = count;
        if (count >= big || node == root) mine.keep(node, count, counts.data(), counts.size());
    }
    for (const Found& f : found) {
        for (std::size_t i = 0; i < f.nodes.size(); ++i)
            counted[f.nodes[i]] = Counted{f.below[i], f.children.data() + f.at[i]};
        directories += f.directories;
        deepest = std::max(deepest, f.deepest);
    }
    shape.entries = static_cast<std::size_t>(below.at(root));
    shape.directories = static_cast<std::size_t>(directories);
    shape.deepest = deepest;
    return below.at(root);
}

// One part of a layout: where its records go and the walk that makes them.
struct Part {
    enum Kind { kTreemapRun, kTreemapOne, kDiagramRun, kDiagramOne, kLeaves } kind;
    std::size_t first;    // index of its first record in its layout
    std::size_t records;  // how many it makes
    Division division;    // kTreemapRun: the walk's state at its first child
    SQuad quad;           // kTreemapOne: the child's rectangle
    Placing placing;      // kDiagramRun: the walk's state; else the parent's
    const Tree::SNode* child;  // kTreemapOne, kDiagramOne
    double x;                  // kDiagramOne: the child's centre
    double row;                // kDiagramOne, kLeaves: the children's row
    LeafRun run;               // kLeaves: the leaves of the parent
    unsigned from, to;         // kLeaves: among these children
    float leafX;               // kLeaves: the x of the leaf before the first
    std::optional<RecordRoom<SQuad>> quads;
    std::optional<RecordRoom<SLine>> lines;
    std::optional<RecordRoom<SButton>> buttons;
};

Part makePart(Part::Kind kind, std::size_t first, std::size_t records) {
    Part p{};
    p.kind = kind;
    p.first = first;
    p.records = records;
    return p;
}

// Cuts the treemap into parts: the children of each counted node in runs of
// about `partSize` entries, each counted child placed on its own and cut in
// turn.
void cutTreemap(const Tree::SNode* root, float depth, const CountedNodes& counted, std::size_t partSize,
                std::vector<Part>& parts) {
    struct Open {
        Division division;
        std::size_t first;  // where its children's records start
    };
    std::vector<Open> open{{openDivision(root, 0, 0, 1, 1, 0, 0), 0}};
    while (!open.empty()) {
        Open o = open.back();
        open.pop_back();
        Division d = o.division;
        const std::uint32_t* below = counted.at(d.node).children;
        std::size_t at = o.first;
        Division runFrom = d;
        std::size_t runFirst = at;
        std::size_t runRecords = 0;
        auto endRun = [&](unsigned stop) {
            if (runRecords != 0) {
                Part p = makePart(Part::kTreemapRun, runFirst, runRecords);
                p.division = runFrom;
                p.division.stop = stop;
                parts.push_back(p);
            }
            runFrom = d;
            runFirst = at;
            runRecords = 0;
        };
        unsigned n = d.node->getNbChild();
        for (unsigned i = 0; i < n; ++i) {
            const Tree::SNode* child = d.node->getChild(static_cast<int>(i));
            std::size_t entries = 1 + std::size_t{below[i]};
            if (below[i] >= partSize && counted.count(child) != 0) {
                endRun(i);
                SQuad quad = divideNext(d, child, depth);
                Part p = makePart(Part::kTreemapOne, at, 1);
                p.quad = quad;
                p.child = child;
                parts.push_back(p);
                open.push_back(Open{openChild(d, child, quad), at + 1});
                at += entries;
                endRun(i + 1);
            } else {
                divideNext(d, child, depth);
                at += entries;
                runRecords += entries;
                if (runRecords >= partSize) endRun(i + 1);
            }
        }
        endRun(n);
    }
}

// Cuts the diagram into parts the same way; the leaves of a counted node in
// runs of their own after its other children.
void cutDiagram(const DiagramRoot& at0, const CountedNodes& counted, std::size_t partSize, std::vector<Part>& parts) {
    struct Open {
        Placing placing;
        std::size_t first;
    };
    std::vector<Open> open{{at0.root, 0}};
    while (!open.empty()) {
        Open o = open.back();
        open.pop_back();
        Placing p = o.placing;
        const std::uint32_t* below = counted.at(p.node).children;
        double row = childRow(p, at0.rowHeight);
        std::size_t at = o.first;
        Placing runFrom = p;
        std::size_t runFirst = at;
        std::size_t runRecords = 0;
        auto endRun = [&](unsigned stop) {
            if (runRecords != 0) {
                Part part = makePart(Part::kDiagramRun, runFirst, runRecords);
                part.placing = runFrom;
                part.placing.stop = stop;
                part.placing.leaves = false;
                parts.push_back(part);
            }
            runFrom = p;
            runFirst = at;
            runRecords = 0;
        };
        unsigned n = p.node->getNbChild();
        for (unsigned i = 0; i < n; ++i) {
            const Tree::SNode* child = p.node->getChild(static_cast<int>(i));
            p.next = i + 1;
            if (child->getNbChild() == 0) continue;
            std::size_t entries = 1 + std::size_t{below[i]};
            if (below[i] >= partSize && counted.count(child) != 0) {
                p.next = i;
                endRun(i);
                p.next = i + 1;
                double centre = placeInner(p, child);
                Part part = makePart(Part::kDiagramOne, at, 1);
                part.placing = p;
                part.child = child;
                part.x = centre;
                part.row = row;
                parts.push_back(part);
                open.push_back(Open{openInner(p, child, centre, row), at + 1});
                at += entries;
                endRun(i + 1);
            } else {
                placeInner(p, child);
                at += entries;
                runRecords += entries;
                if (runRecords >= partSize) endRun(i + 1);
            }
        }
        endRun(n);
        if (p.leafCount == 0) continue;
        // The leaves, in runs that each start from the x of the leaf before.
        LeafRun run = leafRun(p);
        float x = run.base;
        unsigned from = 0;
        float fromX = x;
        std::size_t leaves = 0;
        auto endLeaves = [&](unsigned to) {
            if (leaves != 0) {
                Part part = makePart(Part::kLeaves, at, leaves);
                part.placing = p;
                part.run = run;
                part.row = row;
                part.from = from;
                part.to = to;
                part.leafX = fromX;
                parts.push_back(part);
                at += leaves;
            }
            from = to;
            fromX = x;
            leaves = 0;
        };
        for (unsigned i = 0; i < n; ++i) {
            if (p.node->getChild(static_cast<int>(i))->getNbChild() != 0) continue;
            x = nextLeaf(run, x);
            if (++leaves >= partSize) endLeaves(i + 1);
        }
        endLeaves(n);
    }
}

// Where a part's buttons go: into its room, or nowhere when the scene has none.
RecordSink<SButton> buttonsOf(Part& part) { return part.buttons ? RecordSink<SButton>(*part.buttons) : RecordSink<SButton>(); }

// Lays out one part into its rooms.
void layOutPart(Part& part, float depth, float rowHeight) {
    switch (part.kind) {
    case Part::kTreemapRun: {
        TreemapTarget out{*part.quads, buttonsOf(part), depth};
        divide(out, part.division);
        break;
    }
    case Part::kTreemapOne: {
        TreemapTarget out{*part.quads, buttonsOf(part), depth};
        putTreemapEntry(out, part.quad, part.child);
        break;
    }
    case Part::kDiagramRun: {
        DiagramTarget out{*part.lines, buttonsOf(part)};
        place(out, part.placing, rowHeight);
        break;
    }
    case Part::kDiagramOne: {
        DiagramTarget out{*part.lines, buttonsOf(part)};
        putDiagramEntry(out, part.placing, part.x, part.row, part.child);
        break;
    }
    case Part::kLeaves: {
        DiagramTarget out{*part.lines, buttonsOf(part)};
        placeLeaves(out, part.placing, part.run, part.row, part.from, part.to, part.leafX);
        break;
    }
    }
}

bool isTreemap(const Part& p) { return p.kind == Part::kTreemapRun || p.kind == Part::kTreemapOne; }

// Takes the rooms of the parts of one layout into the lists, in the order of
// their records; false at the first that doesn't fit.
template <typename Record>
bool takeRooms(RecordList<Record>& list, std::vector<Part*>& parts, std::optional<RecordRoom<Record>> Part::*room) {
    for (Part* p : parts)
        if (!((*p).*room) || !list.take(*((*p).*room))) return false;
    return true;
}

// What a layout is given besides the tree: the picture's depth, or a shape
// to fill, the depth being that of the subtree's deepest level (found by the
// count); and the blocks of a scene no longer needed, if any.
struct Given {
    float depth = 0;
    SubtreeShape* shape = nullptr;
    Scene* spare = nullptr;
    bool buttons = true;  // the scene gets its buttons
};

// A spare list may leave this much of its room unused, whatever it holds:
// lists grow by steps of a few megabytes.
constexpr std::size_t kSpareSlack = std::size_t{16} << 20;

// Whether `records` records fill enough of a list to be written into it:
// they leave no more of its room unused than they take, or only the slack.
template <typename Record>
bool fills(std::size_t records, const RecordList<Record>& list) {
    std::size_t room = list.room();
    return room <= records || (room - records) * sizeof(Record) <= std::max(records * sizeof(Record), kSpareSlack);
}

// Moves the lists of `given.spare` into `scene`, emptied, when a layout of
// `entries` entries fills enough of each: pages already faulted in cost
// nothing to write, fresh ones a fault each.
void takeSpare(Scene& scene, Given& given, std::size_t entries) {
    Scene* spare = given.spare;
    if (spare == nullptr) return;
    given.spare = nullptr;
    if (!fills(entries, spare->quadrilateres) || !fills(entries, spare->lignes) || !fills(2 * entries, spare->btnr))
        return;
    scene.quadrilateres = std::move(spare->quadrilateres);
    scene.lignes = std::move(spare->lignes);
    scene.btnr = std::move(spare->btnr);
    scene.quadrilateres.truncate(0);
    scene.lignes.truncate(0);
    scene.btnr.truncate(0);
}

// The layouts cut into parts and laid out on the crew. False, with the
// lists left empty, when it can't be done that way (the lists can't give
// room for the parts, or the parts don't fill it exactly). With a shape to
// fill, it is filled, and the depth set, whatever is returned.
bool layOutInParts(Scene& scene, const Tree::SNode* root, Given& given, std::size_t entries, unsigned threads,
                   std::size_t partSize) {
    Crew crew(threads);
    const std::size_t parts = std::size_t{crew.size()} * kPartsPerThread;
    // The count keeps every node a part may be cut from: from the count
    // known, or else from the smallest part.
    std::size_t big = partSize;
    if (big == 0) big = std::max(entries / parts, kSmallestPart);
    CountedNodes counted;
    std::vector<Found> found;
    SubtreeShape shape;
    std::uint64_t total = countTree(crew, root, big, counted, found, shape);
    if (given.shape != nullptr) {
        *given.shape = shape;
        given.shape = nullptr;
        given.depth = static_cast<float>(shape.deepest);
    }
    const float depth = given.depth;
    // Each entry is two buttons: the list's count must hold them.
    if (total == 0 || total > static_cast<std::uint64_t>(INT_MAX / 2)) return false;
    std::size_t n = static_cast<std::size_t>(total);
    if (partSize == 0) partSize = std::max(n / parts, kSmallestPart);

    takeSpare(scene, given, n);
    SetPrefaultThreads(std::min(threads, kPrefaultThreadsInParts));
    scene.quadrilateres.prepare(n);
    scene.lignes.prepare(n);
    if (given.buttons) scene.btnr.prepare(2 * n);
    SetPrefaultThreads(0);

    std::vector<Part> cut;
    cutTreemap(root, depth, counted, partSize, cut);
    DiagramRoot diagram = diagramRoot(root, depth);
    cutDiagram(diagram, counted, partSize, cut);
    for (Part& p : cut) {
        if (isTreemap(p)) {
            p.quads = scene.quadrilateres.roomAt(p.first, p.records);
            if (given.buttons) p.buttons = scene.btnr.roomAt(p.first, p.records);
            if (!p.quads) return false;
        } else {
            p.lines = scene.lignes.roomAt(p.first, p.records);
            if (given.buttons) p.buttons = scene.btnr.roomAt(n + p.first, p.records);
            if (!p.lines) return false;
        }
        if (given.buttons && !p.buttons) return false;
    }
    // The largest parts first, so that none is left to the end alone.
    std::vector<Part*> order;
    order.reserve(cut.size());
    for (Part& p : cut) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(), [](const Part* a, const Part* b) { return a->records > b->records; });
    crew.run(order.size(), [&](std::size_t i, unsigned) { layOutPart(*order[i], depth, diagram.rowHeight); });

    std::vector<Part*> treemapParts;
    std::vector<Part*> diagramParts;
    for (Part& p : cut) (isTreemap(p) ? treemapParts : diagramParts).push_back(&p);
    auto byFirst = [](const Part* a, const Part* b) { return a->first < b->first; };
    std::sort(treemapParts.begin(), treemapParts.end(), byFirst);
    std::sort(diagramParts.begin(), diagramParts.end(), byFirst);
    const bool buttonsTaken = !given.buttons || (takeRooms(scene.btnr, treemapParts, &Part::buttons) &&
                                                 takeRooms(scene.btnr, diagramParts, &Part::buttons));
    if (takeRooms(scene.quadrilateres, treemapParts, &Part::quads) && takeRooms(scene.lignes, diagramParts, &Part::lines) &&
        buttonsTaken && scene.quadrilateres.count() == static_cast<int>(n) &&
        scene.lignes.count() == static_cast<int>(n) && scene.btnr.count() == static_cast<int>(given.buttons ? 2 * n : 0))
        return true;
    scene.quadrilateres.truncate(0);
    scene.lignes.truncate(0);
    scene.btnr.truncate(0);
    return false;
}


Scene buildSceneOf(const Tree::SNode* root, Given given, std::size_t entries, unsigned threads, std::size_t partSize,
                   void (*stepDone)(const char*)) {
    Scene scene;
    if (root == nullptr) {
        if (given.shape != nullptr) *given.shape = SubtreeShape{};
        return scene;
    }
    if (given.shape != nullptr && (partSize == 0 || threads < 2)) {
        // A small subtree is measured here, for less than it costs to start
        // threads to count it; a larger one by the layout in parts.
        if (std::optional<SubtreeShape> small = measureSubtree(root, threads > 1 ? kParallelFrom : SIZE_MAX)) {
            *given.shape = *small;
            given.shape = nullptr;
            given.depth = static_cast<float>(small->deepest);
            entries = small->entries;
        }
    }
    if (entries > 0 && partSize == 0)
        threads =
            static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(2, entries / kEntriesPerThread)));
    bool parts = threads > 1 && root->getNbChild() != 0 && (partSize != 0 || entries == 0 || entries >= kParallelFrom);
    if (parts) {
        SubtreeShape* wanted = given.shape;
        bool laidOut = layOutInParts(scene, root, given, entries, threads, partSize);
        if (wanted != nullptr) entries = wanted->entries;
        if (laidOut) {
            scene.quadrilateres.fit();
            scene.lignes.fit();
            scene.btnr.fit();
            done(stepDone, "treemap");
            done(stepDone, "diagram");
            return scene;
        }
    }
    if (given.shape != nullptr) {
        SubtreeShape whole = *measureSubtree(root, SIZE_MAX);
        *given.shape = whole;
        given.depth = static_cast<float>(whole.deepest);
        entries = whole.entries;
    }
    if (entries > 0) {
        takeSpare(scene, given, entries);
        // Each entry is one rectangle and one button in the treemap, one line
        // and one button in the diagram: the prefault threads fault that room
        // in while the layouts write it. Without a count the lists simply
        // grow, at the same cost, without a walk of the tree to count it.
        SetPrefaultThreads(std::min(threads, kPrefaultThreads));
        scene.quadrilateres.prepare(entries);
        scene.lignes.prepare(entries);
        if (given.buttons) scene.btnr.prepare(2 * entries);
        SetPrefaultThreads(0);
    }
    const RecordSink<SButton> buttons = given.buttons ? RecordSink<SButton>(scene.btnr) : RecordSink<SButton>();
    treemap(scene.quadrilateres, buttons, root, given.depth);
    done(stepDone, "treemap");
    base(scene.lignes, buttons, root, given.depth);
    done(stepDone, "diagram");
    scene.quadrilateres.fit();
    scene.lignes.fit();
    scene.btnr.fit();
    return scene;
}

}  // namespace

std::optional<SubtreeShape> measureSubtree(const Tree::SNode* root, std::size_t most) {
    SubtreeShape shape;
    std::vector<WalkLevel> stack;
    bool whole = walkBelow(root, stack, [&shape, most](const Tree::SNode* child, unsigned depth) {
        if (++shape.entries > most) return false;
        shape.deepest = std::max(shape.deepest, depth);
        if (child->getNbChild() != 0) ++shape.directories;
        return true;
    });
    if (!whole) return std::nullopt;
    return shape;
}

Scene buildScene(const Tree::SNode* root, float depth, std::size_t entries, unsigned threads,
                 void (*stepDone)(const char*), SceneButtons buttons) {
    return whileBuilding("the picture", [&] {
        Given given;
        given.depth = depth;
        given.buttons = buttons == SceneButtons::Made;
        return buildSceneOf(root, given, entries, threads, 0, stepDone);
    });
}

Scene buildSubtreeScene(const Tree::SNode* root, unsigned threads, SubtreeShape& shape, Scene* spare) {
    return whileBuilding("the picture", [&] {
        Given given;
        given.shape = &shape;
        given.spare = spare;
        return buildSceneOf(root, given, 0, threads, 0, nullptr);
    });
}

Scene buildSceneInParts(const Tree::SNode* root, float depth, unsigned threads, std::size_t partSize,
                        SubtreeShape* shape) {
    return whileBuilding("the picture", [&] {
        Given given;
        given.depth = depth;
        given.shape = shape;
        return buildSceneOf(root, given, 0, std::max(threads, 2u), std::max<std::size_t>(partSize, 1), nullptr);
    });
}
