// From a button of a laid-out scene back to its node: for every button index
// of the treemap and of the diagram, over trees written inline.
#include "scene/Build.h"
#include "scene/ButtonNodes.h"
#include "scene/Layouts.h"
#include "scene/Scene.h"
#include "support/trees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using trees::Shape;

// Trees whose node names are all different, so a button's name tells its node.
struct Case {
    const char* what;
    Shape shape;
};
const Case kCases[] = {
    {"a root alone", {"r", 0}},
    {"one leaf", {"r", 5, {{"a", 5}}}},
    {"flat", {"r", 6, {{"a", 1}, {"b", 2}, {"c", 3}}}},
    {"a chain", {"r", 1, {{"a", 1, {{"b", 1, {{"c", 1, {{"d", 1}}}}}}}}}},
    // Leaves before, between and after children that have children: the
    // diagram takes the latter first, the treemap keeps the listing order.
    {"mixed",
     {"r",
      20,
      {{"l1", 1},
       {"d1", 6, {{"d1l1", 1}, {"d1d", 4, {{"d1dl", 2}, {"d1dm", 2}}}, {"d1l2", 1}}},
       {"l2", 2},
       {"d2", 3, {{"d2l", 3}}},
       {"l3", 8}}}},
    {"weightless", {"r", 0, {{"z1", 0}, {"zd", 0, {{"z2", 0}, {"z3", 0}}}, {"z4", 0}}}},
    {"leaves only below the root's second level",
     {"r", 4, {{"p", 2, {{"q", 2, {{"s", 1}, {"t", 1}}}}}, {"u", 2, {{"v", 2}}}}}},
};

// Checks every button of `scene`, laid out from `root`, against buttonChain:
// the chain goes down from a child of the root, one child at a time, and ends
// at the node carrying the button's name; past the last button there is none.
void checkEveryButton(const Tree::SNode* root, const Scene& scene) {
    std::size_t buttons = static_cast<std::size_t>(scene.btnr.count());
    ASSERT_EQ(buttons, 2 * trees::entriesBelow(root));
    std::vector<const Tree::SNode*> chain;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < buttons; ++i) {
        SCOPED_TRACE(testing::Message() << "button " << i << " of " << buttons);
        ASSERT_TRUE(buttonChain(root, i, chain));
        ASSERT_FALSE(chain.empty());
        const Tree::SNode* parent = root;
        for (const Tree::SNode* n : chain) {
            bool isChild = false;
            for (unsigned k = 0; k < parent->getNbChild(); ++k) isChild = isChild || parent->getChild(int(k)) == n;
            ASSERT_TRUE(isChild) << n->getName() << " is not a child of " << parent->getName();
            parent = n;
        }
        EXPECT_STREQ(chain.back()->getName(), scene.btnr[i].name);
        seen.push_back(chain.back()->getName());
        // Told the list's size, the same chain, whichever layout the button is of.
        std::vector<const Tree::SNode*> told;
        ASSERT_TRUE(buttonChain(root, i, buttons, told));
        EXPECT_EQ(told, chain);
    }
    // Each layout names every node once.
    for (std::size_t i = 0; i < buttons / 2; ++i)
        EXPECT_EQ(std::count(seen.begin(), seen.begin() + long(buttons / 2), seen[i]), 1) << seen[i];
    chain.push_back(root);
    EXPECT_FALSE(buttonChain(root, buttons, chain));
    EXPECT_TRUE(chain.empty());
    EXPECT_FALSE(buttonChain(root, buttons + 1000, chain));
    EXPECT_FALSE(buttonChain(root, buttons, buttons, chain));
    EXPECT_TRUE(chain.empty());
}

TEST(ButtonChain, FindsTheNodeOfEveryButtonOfBothLayouts) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto tree = trees::make(c.shape);
        const Tree::SNode* root = tree->getRoot();
        float depth = trees::depthBelow(root);
        Scene scene;
        treemap(scene, root, depth);
        base(scene, root, depth);
        checkEveryButton(root, scene);
    }
}

// The scene the viewer builds, with both layouts side by side on two threads
// when there are entries to make room for: the same order.
TEST(ButtonChain, FollowsTheSceneBuildBuildsOnTwoThreads) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto tree = trees::make(c.shape);
        const Tree::SNode* root = tree->getRoot();
        Scene scene = buildScene(root, trees::depthBelow(root), trees::entriesBelow(root), 2, nullptr);
        checkEveryButton(root, scene);
    }
}

// Any node can be the root shown: the indices count below it alone.
TEST(ButtonChain, BelowAnInnerNodeShownAsRoot) {
    auto tree = trees::make(kCases[4].shape);
    const Tree::SNode* d1 = tree->getRoot()->getChild(1);
    ASSERT_STREQ(d1->getName(), "d1");
    Scene scene;
    treemap(scene, d1, trees::depthBelow(d1));
    base(scene, d1, trees::depthBelow(d1));
    checkEveryButton(d1, scene);
}

// A chain as deep as the deepest fixture tree.
TEST(ButtonChain, WalksADeepChain) {
    auto tree = std::make_unique<Tree>();
    Tree::SNode* node = tree->addRoot("r");
    std::vector<Tree::SNode*> all;
    for (int i = 0; i < 3000; ++i) {
        node = node->addChild(std::to_string(i).c_str());
        all.push_back(node);
    }
    std::vector<const Tree::SNode*> chain;
    // Treemap pre-order and diagram order agree on a chain.
    for (std::size_t i : {std::size_t{0}, std::size_t{2999}, std::size_t{3000}, std::size_t{5999}}) {
        ASSERT_TRUE(buttonChain(tree->getRoot(), i, chain));
        EXPECT_EQ(chain.size(), i % 3000 + 1);
        EXPECT_EQ(chain.back(), all[i % 3000]);
    }
    EXPECT_FALSE(buttonChain(tree->getRoot(), 6000, chain));
    EXPECT_FALSE(buttonChain(nullptr, 0, chain));
}

}  // namespace
