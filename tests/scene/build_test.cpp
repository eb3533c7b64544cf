// One call builds the scene of any node: the same records whichever way the
// layouts run, and nothing of an earlier scene.
#include "scene/Build.h"
#include "scene_fixture.h"

#include <string>
#include <vector>

namespace {

using Build = SceneTest;

// The scene of `root` laid out plainly, one layout after the other.
Scene plainScene(const Tree::SNode* root, float depth) {
    Scene s;
    treemap(s, root, depth);
    base(s, root, depth);
    return s;
}

const Shape kMixed{"root", 100,
                   {{"A", 50, {{"A1", 25}, {"A2", 25, {{"A2x", 20}, {"A2y", 5}}}}},
                    {"B", 30, {{"B1", 10}, {"B2", 20, {{"B2a", 5}, {"B2b", 15}}}}},
                    {"z", 0},
                    {"C", 20}}};

// Side by side or not, with the count right, unknown or wrong: always the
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
        {"two threads, count unknown", 0, 2},
        {"side by side", entries, 2},
        {"side by side, many threads", entries, 64},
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
        // A wrong count is found once both layouts ran: the treemap's step of
        // that attempt shows before the two of the plain layout.
        bool wrong = c.threads > 1 && c.entries != 0 && c.entries != entries;
#if !defined(__SANITIZE_ADDRESS__)
        // Outside sanitizer builds the lists have room: the attempt is made.
        if (wrong) {
            EXPECT_EQ(steps.size(), 3u);
        }
#endif
        if (wrong && steps.size() == 3) steps.erase(steps.begin());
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
