// One call builds the scene of any node: the same records whichever way the
// layouts run, and nothing of an earlier scene.
#include "scene/Build.h"
#include "scene_fixture.h"

#include <random>
#include <string>
#include <vector>

namespace {

using Build = SceneTest;

// `prefix` followed by the digits of `i`.
std::string numbered(const char* prefix, std::size_t i) {
    std::string name(prefix);
    name.append(std::to_string(i));
    return name;
}

// The scene of `root` laid out plainly, one layout after the other.
Scene plainScene(const Tree::SNode* root, float depth) {
    Scene s;
    // Room made first: a heap list grown one record at a time is copied at
    // every step in a sanitized build.
    std::size_t entries = trees::entriesBelow(root);
    s.quadrilateres.prepare(entries);
    s.lignes.prepare(entries);
    s.btnr.prepare(2 * entries);
    treemap(s, root, depth);
    base(s, root, depth);
    return s;
}

const Shape kMixed{"root", 100,
                   {{"A", 50, {{"A1", 25}, {"A2", 25, {{"A2x", 20}, {"A2y", 5}}}}},
                    {"B", 30, {{"B1", 10}, {"B2", 20, {{"B2a", 5}, {"B2b", 15}}}}},
                    {"z", 0},
                    {"C", 20}}};

// One thread or many, with the count right, unknown or wrong: always the
// plain records, each layout's step reported once, in order.
TEST_F(Build, EveryWayGivesThePlainRecords) {
    makeTree(kMixed, 0);
    depth = trees::depthBelow(root);
    ASSERT_EQ(depth, 3);
    const std::size_t entries = trees::entriesBelow(root);
    ASSERT_EQ(entries, 12u);
    Scene plain = plainScene(root, depth);
    ASSERT_EQ(plain.btnr.count(), 24);
    struct Case {
        const char* what;
        std::size_t entries;
        unsigned threads;
    };
    const Case cases[] = {
        {"one thread, count unknown", 0, 1},
        {"one thread, count known", entries, 1},
        {"one thread, count wrong", entries + 5, 1},
        {"two threads, count unknown", 0, 2},
        {"two threads, count known", entries, 2},
        {"many threads", entries, 64},
        {"count one short", entries - 1, 2},
        {"count one over", entries + 1, 2},
        {"count far over", 100 * entries, 2},
        {"count of one", 1, 2},
    };
    static std::vector<std::string> steps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        steps.clear();
        Scene s = buildScene(root, depth, c.entries, c.threads, [](const char* step) { steps.push_back(step); });
        EXPECT_TRUE(sameRecords(s, plain));
        EXPECT_EQ(steps, (std::vector<std::string>{"treemap", "diagram"}));
    }
}

// A table of shapes whose layouts have edge cases of their own.
TEST_F(Build, SideBySideMatchesOverManyShapes) {
    const Shape shapes[] = {
        {"alone", 5},
        {"one", 5, {{"only", 5}}},
        {"weightless", 0, {{"d", 0, {{"a", 0}, {"b", 0}}}, {"f", 0}}},
        {"chain", 1, {{"1", 1, {{"2", 1, {{"3", 1, {{"4", 1}}}}}}}}},
        {"leaves first", 10, {{"L", 4}, {"D", 6, {{"d1", 6}}}}},
        kMixed,
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        makeTree(shape, 0);
        depth = trees::depthBelow(root);
        Scene plain = plainScene(root, depth);
        Scene built = buildScene(root, depth, trees::entriesBelow(root), 2);
        EXPECT_TRUE(sameRecords(built, plain));
        EXPECT_EQ(built.btnr.count(), 2 * static_cast<int>(trees::entriesBelow(root)));
    }
}

// A tree of `nodes` nodes below the root, grown at random: each new node goes
// under a directory picked at random, the more recent ones more often, so
// that some branches run deep; about a tenth of the files weigh nothing, and
// so does every file under some directories. Directories weigh the sum of
// their children, as the scan makes them. A few names are longer than a
// button holds.
std::unique_ptr<Tree> randomTree(unsigned seed, std::size_t nodes) {
    std::mt19937 random(seed);
    auto tree = std::make_unique<Tree>();
    std::vector<Tree::SNode*> dirs{tree->addRoot("root")};
    std::vector<bool> weightless{false};
    for (std::size_t i = 0; i < nodes; ++i) {
        std::size_t pick = random() % 4 == 0 ? random() % dirs.size()
                                             : dirs.size() - 1 - random() % std::min<std::size_t>(dirs.size(), 8);
        std::string name = numbered("n", i);
        if (random() % 50 == 0) name.append(200, 'x');
        Tree::SNode* node = dirs[pick]->addChild(name.c_str());
        bool none = weightless[pick] || random() % 10 == 0;
        node->weight = none ? 0 : static_cast<double>(random() % 100000);
        if (random() % 5 == 0) {
            dirs.push_back(node);
            weightless.push_back(weightless[pick] || random() % 20 == 0);
        }
    }
    // The sums, each directory's after its children's.
    for (Tree::SNode* d : dirs)
        if (d->getNbChild() != 0) d->weight = 0;
    std::vector<std::pair<Tree::SNode*, unsigned>> stack{{dirs[0], 0u}};
    while (!stack.empty()) {
        auto& [at, next] = stack.back();
        if (next == at->getNbChild()) {
            Tree::SNode* done = at;
            stack.pop_back();
            if (!stack.empty()) stack.back().first->weight += done->weight;
            continue;
        }
        Tree::SNode* child = at->getChild(static_cast<int>(next++));
        if (child->getNbChild() != 0) stack.emplace_back(child, 0u);
        else at->weight += child->weight;
    }
    return tree;
}

// A chain of `levels` directories, a file beside each one, and `leaves`
// files at the bottom.
std::unique_ptr<Tree> chainTree(unsigned levels, unsigned leaves) {
    auto tree = std::make_unique<Tree>();
    Tree::SNode* at = tree->addRoot("root");
    std::vector<Tree::SNode*> chain{at};
    for (unsigned i = 0; i < levels; ++i) {
        at->addChild(numbered("side", i).c_str())->weight = 1;
        at = at->addChild(numbered("d", i).c_str());
        chain.push_back(at);
    }
    for (unsigned i = 0; i < leaves; ++i) at->addChild(numbered("f", i).c_str())->weight = i % 3;
    double below = 0;
    for (unsigned i = 0; i < leaves; ++i) below += i % 3;
    for (std::size_t k = chain.size(); k-- > 0;) {
        chain[k]->weight = below;
        below += 1;
    }
    return tree;
}

// Cut into parts of any size, on any number of threads, the layouts give the
// plain records: random trees, a deep chain, a wide directory, the shapes
// above, and a tree large enough for buildScene to cut on its own.
TEST_F(Build, PartsOfAnySizeGiveThePlainRecords) {
    std::vector<std::unique_ptr<Tree>> trees;
    for (unsigned seed = 1; seed <= 4; ++seed) trees.push_back(randomTree(seed, 3000));
    trees.push_back(chainTree(1500, 40));
    trees.push_back(chainTree(0, 5000));
    trees.push_back(trees::make(kMixed));
    trees.push_back(trees::make({"weightless", 0, {{"d", 0, {{"a", 0}, {"b", 0}}}, {"f", 0}, {"e", 0, {{"g", 0}}}}}));
    trees.push_back(trees::make({"one", 5, {{"only", 5, {{"below", 5}}}}}));
    trees.push_back(trees::make({"leaves first", 10, {{"L", 4}, {"M", 0}, {"D", 6, {{"d1", 6}}}, {"N", 0}}}));
    const struct {
        unsigned threads;
        std::size_t partSize;
    } ways[] = {{2, 1}, {3, 2}, {4, 3}, {8, 7}, {5, 64}, {16, 1000}};
    for (const auto& t : trees) {
        const Tree::SNode* top = t->getRoot();
        SCOPED_TRACE(std::string(top->getName()) + ", " + std::to_string(trees::entriesBelow(top)) + " entries");
        float d = trees::depthBelow(top);
        Scene plain = plainScene(top, d);
        for (const auto& way : ways) {
            SCOPED_TRACE(std::to_string(way.threads) + " threads, parts of " + std::to_string(way.partSize));
            EXPECT_TRUE(sameRecords(buildSceneInParts(top, d, way.threads, way.partSize), plain));
        }
    }
    auto large = randomTree(9, 40000);
    const Tree::SNode* top = large->getRoot();
    float d = trees::depthBelow(top);
    Scene plain = plainScene(top, d);
    EXPECT_TRUE(sameRecords(buildScene(top, d, trees::entriesBelow(top), 8), plain));
    EXPECT_TRUE(sameRecords(buildScene(top, d, 0, 3), plain));
}

// Without buttons, the very rectangles and lines, whichever way the layouts
// run, and not one button.
TEST_F(Build, ASceneWithoutButtonsHasTheSameRectanglesAndLines) {
    auto large = randomTree(9, 40000);
    auto mixed = trees::make(kMixed);
    for (const Tree* t : {large.get(), mixed.get()}) {
        const Tree::SNode* top = t->getRoot();
        float d = trees::depthBelow(top);
        Scene plain = plainScene(top, d);
        for (unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(std::to_string(trees::entriesBelow(top)) + " entries, " + std::to_string(threads) + " threads");
            Scene s = buildScene(top, d, trees::entriesBelow(top), threads, nullptr, SceneButtons::Left);
            EXPECT_TRUE(sameRecords(s.quadrilateres, plain.quadrilateres));
            EXPECT_TRUE(sameRecords(s.lignes, plain.lignes));
            EXPECT_EQ(s.btnr.count(), 0);
        }
    }
}

// The entries below `node` that have children.
std::size_t directoriesBelow(const Tree::SNode* node) {
    std::size_t n = 0;
    for (unsigned i = 0; i < node->getNbChild(); ++i) {
        const Tree::SNode* child = node->getChild(static_cast<int>(i));
        if (child->getNbChild() != 0) n += 1 + directoriesBelow(child);
    }
    return n;
}

// A subtree of unknown shape is laid out at the depth of its deepest level,
// its shape found on the way: small or large (counted on the crew), deep or
// wide, on one thread or many, cut into parts of any size.
TEST_F(Build, ASubtreeOfUnknownShapeIsMeasuredOnTheWay) {
    std::vector<std::unique_ptr<Tree>> trees;
    trees.push_back(trees::make(kMixed));
    trees.push_back(trees::make({"alone", 5}));
    trees.push_back(randomTree(3, 3000));
    trees.push_back(chainTree(1500, 40));
    trees.push_back(randomTree(9, 40000));
    trees.push_back(chainTree(3000, 40000));
    for (const auto& t : trees) {
        const Tree::SNode* top = t->getRoot();
        const std::size_t entries = trees::entriesBelow(top);
        SCOPED_TRACE(std::string(top->getName()) + ", " + std::to_string(entries) + " entries");
        const float d = trees::depthBelow(top);
        Scene plain = plainScene(top, d);
        auto check = [&](const Scene& built, const SubtreeShape& shape) {
            EXPECT_TRUE(sameRecords(built, plain));
            EXPECT_EQ(shape.entries, entries);
            EXPECT_EQ(shape.directories, directoriesBelow(top));
            EXPECT_EQ(static_cast<float>(shape.deepest), d);
        };
        for (unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            SubtreeShape shape;
            Scene built = buildSubtreeScene(top, threads, shape);
            check(built, shape);
        }
        SubtreeShape shape;
        Scene inParts = buildSceneInParts(top, 0, 3, 7, &shape);
        check(inParts, shape);
    }
    SubtreeShape none{1, 1, 1};
    EXPECT_EQ(buildSubtreeScene(nullptr, 2, none).btnr.count(), 0);
    EXPECT_EQ(none.entries + none.directories + none.deepest, 0u);
}

// The lists of a scene given up take the records of the next layout when
// these leave no more of their room unused than they take (or a few
// megabytes), laid out in parts or not; otherwise they stay as they were.
// The records are those of fresh lists, and the scene is a new one.
TEST_F(Build, ASpareSceneTakesTheRecordsThatFillEnoughOfIt) {
    const struct {
        std::size_t nodes;
        unsigned threads;
    } cases[] = {{3000, 4}, {40000, 4}, {40000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nodes) + " entries, " + std::to_string(c.threads) + " threads");
        auto t = randomTree(11, c.nodes);
        const Tree::SNode* top = t->getRoot();
        const float d = trees::depthBelow(top);
        Scene spare = buildScene(top, d, trees::entriesBelow(top), c.threads);
        const SButton* block = spare.btnr.data();
        const std::uint64_t serial = spare.serial();
        SubtreeShape shape;
        Scene again = buildSubtreeScene(top, c.threads, shape, &spare);
        EXPECT_TRUE(sameRecords(again, plainScene(top, d)));
        EXPECT_EQ(again.btnr.data(), block);
        EXPECT_NE(again.serial(), serial);
        EXPECT_EQ(spare.btnr.room() + spare.quadrilateres.room() + spare.lignes.room(), 0u);

        // Room for 250,000 buttons (42 MB) is too much for this tree.
        Scene large;
        large.btnr.prepare(250000);
        const std::size_t room = large.btnr.room();
        block = large.btnr.data();
        Scene fresh = buildSubtreeScene(top, c.threads, shape, &large);
        EXPECT_TRUE(sameRecords(fresh, again));
        EXPECT_EQ(large.btnr.data(), block);
        EXPECT_EQ(large.btnr.room(), room);
    }
}

// Any node can be the root shown: its scene is that of a tree made of its
// subtree alone, at the depth given, whatever the rest of the tree holds.
TEST_F(Build, AnyNodeIsLaidOutAsARootOfItsOwn) {
    makeTree(kMixed, 3);
    const Tree::SNode* b = root->getChild(1);
    ASSERT_STREQ(b->getName(), "B");
    auto alone = trees::make({"B", 30, {{"B1", 10}, {"B2", 20, {{"B2a", 5}, {"B2b", 15}}}}});
    Scene fromNode = buildScene(b, 2, trees::entriesBelow(b), 2);
    Scene fromTree = buildScene(alone->getRoot(), 2, 0, 1);
    EXPECT_EQ(fromNode.quadrilateres.count(), 4);
    EXPECT_TRUE(sameRecords(fromNode, fromTree));
    // The depth is the one given, not the tree's: the shades of B's children
    // fall from 1 by halves.
    EXPECT_BITS(fromNode.quadrilateres[0].shade, 1.0f);
    EXPECT_BITS(fromNode.quadrilateres[2].shade, 0.5f);
    // A leaf shows nothing.
    Scene leaf = buildScene(b->getChild(0), 1, 0, 2);
    EXPECT_EQ(leaf.quadrilateres.count() + leaf.lignes.count() + leaf.btnr.count(), 0);
}

TEST_F(Build, EachSceneStartsEmptyAndIsItsOwn) {
    makeTree(kMixed, 3);
    Scene first = buildScene(root, depth, trees::entriesBelow(root), 2);
    Scene second = buildScene(root->getChild(0), 2, 0, 1);
    EXPECT_NE(first.serial(), second.serial());
    EXPECT_EQ(second.quadrilateres.count(), 4);
    EXPECT_EQ(second.btnr.count(), 8);
    EXPECT_STREQ(second.btnr[0].name, "A1");
    first = buildScene(root, depth, 0, 1);
    EXPECT_TRUE(sameRecords(first, plainScene(root, depth)));
    EXPECT_EQ(buildScene(nullptr, 1, 0, 2).btnr.count(), 0);
}

}  // namespace
