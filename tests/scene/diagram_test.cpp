#include "scene_fixture.h"

#include <string>
#include <vector>

namespace {

using Diagram = SceneTest;

struct Entry {
    const char* name;
    double x1, y1, x2, y2;  // the line, from the parent's point to the node's
};

// Line k and button k stand for the k-th entry; the button is the 0.2 by 0.2
// box around the line's end. The values are the rounded decimals the layout
// stands for, so they are compared within 1e-7.
void expectDiagram(const Scene& scene, const std::vector<Entry>& expected) {
    ASSERT_EQ(scene.lignes.count(), static_cast<int>(expected.size()));
    ASSERT_EQ(scene.btnr.count(), static_cast<int>(expected.size()));
    constexpr double tol = 1e-7;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const Entry& e = expected[k];
        const SLine& l = scene.lignes[k];
        const SButton& b = scene.btnr[k];
        SCOPED_TRACE(std::to_string(k) + " " + e.name);
        EXPECT_NEAR(l.x1, e.x1, tol);
        EXPECT_NEAR(l.y1, e.y1, tol);
        EXPECT_NEAR(l.x2, e.x2, tol);
        EXPECT_NEAR(l.y2, e.y2, tol);
        EXPECT_BITS(l.shade, 0.0f);
        EXPECT_NEAR(b.xmin, e.x2 - 0.1, tol);
        EXPECT_NEAR(b.xmax, e.x2 + 0.1, tol);
        EXPECT_NEAR(b.ymin, e.y2 - 0.1, tol);
        EXPECT_NEAR(b.ymax, e.y2 + 0.1, tol);
        EXPECT_STREQ(b.name, e.name);
    }
}

TEST_F(Diagram, WorkedExampleOne) {
    makeTree({"root", 100, {{"A", 60, {{"A1", 40}, {"A2", 20}}}, {"B", 30}, {"C", 10}}}, 2);
    base(scene, root, depth);
    expectDiagram(scene, {
        {"A", 0.0, -0.1, -0.36, -0.5},
        {"A1", -0.36, -0.5, -0.36, -0.9},
        {"A2", -0.36, -0.5, 0.18, -0.9},
        {"B", 0.0, -0.1, 0.27, -0.5},
        {"C", 0.0, -0.1, 0.9, -0.5},
    });
    // Stored values follow the rounding rules exactly: the root's point is 0,
    // A's sub-span ends at float(-0.9f + 1.8f * 60 / 100).
    EXPECT_BITS(scene.lignes[0].x1, 0.0f);
    float endA = static_cast<float>(double(-0.9f) + double(1.8f) * 60 / 100);
    double centreA = (double(endA) - double(-0.9f)) / 2 + double(-0.9f);
    EXPECT_BITS(scene.lignes[0].x2, static_cast<float>(centreA));
    EXPECT_BITS(scene.btnr[0].xmin, static_cast<float>(centreA - 0.1));
    EXPECT_BITS(scene.lignes[0].y2, static_cast<float>(double(-0.1f) - double(0.4f)));
}

TEST_F(Diagram, WorkedExampleTwoLeavesIgnoreWeights) {
    makeTree({"root", 100, {{"P", 50}, {"Q", 30}, {"R", 20}}}, 1);
    base(scene, root, depth);
    expectDiagram(scene, {
        {"P", 0.0, -0.1, -0.3, -0.9},
        {"Q", 0.0, -0.1, 0.3, -0.9},
        {"R", 0.0, -0.1, 0.9, -0.9},
    });
}

TEST_F(Diagram, RootAloneAndSingleLeaf) {
    makeTree({"root", 5}, 0);
    base(scene, root, depth);
    EXPECT_EQ(scene.lignes.count(), 0);
    EXPECT_EQ(scene.lignes.data(), nullptr);
    EXPECT_EQ(scene.btnr.count(), 0);

    scene = Scene{};
    makeTree({"root", 5, {{"only", 5}}}, 1);
    base(scene, root, depth);
    expectDiagram(scene, {{"only", 0.0, -0.1, 0.9, -0.9}});  // on the right end, not under the root
}

TEST_F(Diagram, ChildrenWithChildrenComeFirst) {
    // All children have children: no leaf to place, nothing divided by 0.
    makeTree({"root", 100, {{"D1", 50, {{"x", 50}}}, {"D2", 50, {{"y", 50}}}}}, 2);
    base(scene, root, depth);
    expectDiagram(scene, {
        {"D1", 0.0, -0.1, -0.45, -0.5},
        {"x", -0.45, -0.5, 0.0, -0.9},
        {"D2", 0.0, -0.1, 0.45, -0.5},
        {"y", 0.45, -0.5, 0.9, -0.9},
    });

    // A leaf listed first still comes after the child with children and its
    // subtree, right of that child's centre.
    scene = Scene{};
    makeTree({"root", 10, {{"L", 4}, {"D", 6, {{"d1", 6}}}}}, 2);
    base(scene, root, depth);
    expectDiagram(scene, {
        {"D", 0.0, -0.1, -0.36, -0.5},
        {"d1", -0.36, -0.5, 0.18, -0.9},
        {"L", 0.0, -0.1, 0.9, -0.5},
    });
}

TEST_F(Diagram, ZeroWeightSubSpanStacksItsLeaves) {
    makeTree({"root", 10, {{"Z", 0, {{"z1", 0}, {"z2", 0}}}, {"F", 10}}}, 2);
    base(scene, root, depth);
    expectDiagram(scene, {
        {"Z", 0.0, -0.1, -0.9, -0.5},
        {"z1", -0.9, -0.5, -0.9, -0.9},
        {"z2", -0.9, -0.5, -0.9, -0.9},
        {"F", 0.0, -0.1, 0.9, -0.5},
    });
}

TEST_F(Diagram, WeightlessNodeSharesItsSpanEqually) {
    makeTree({"root", 0, {{"D1", 0, {{"a", 0}}}, {"D2", 0, {{"b", 0}, {"c", 0}}}, {"e", 0}}}, 2);
    base(scene, root, depth);
    expectDiagram(scene, {
        {"D1", 0.0, -0.1, -0.6, -0.5},
        {"a", -0.6, -0.5, -0.3, -0.9},
        {"D2", 0.0, -0.1, 0.0, -0.5},
        {"b", 0.0, -0.5, 0.0, -0.9},
        {"c", 0.0, -0.5, 0.3, -0.9},
        {"e", 0.0, -0.1, 0.9, -0.5},
    });
}

TEST_F(Diagram, FollowsTheTreemapButtons) {
    makeTree({"root", 6, {{"d", 5, {{"x", 2}, {"y", 3}}}, {"f", 1}}}, 2);
    treemap(scene, root, depth);
    base(scene, root, depth);
    EXPECT_EQ(scene.quadrilateres.count(), 4);
    EXPECT_EQ(scene.lignes.count(), 4);
    ASSERT_EQ(scene.btnr.count(), 8);
    const char* order[] = {"d", "x", "y", "f", "d", "x", "y", "f"};
    for (int k = 0; k < 8; ++k) EXPECT_STREQ(scene.btnr[k].name, order[k]) << k;
    for (int k = 0; k < 4; ++k) {
        EXPECT_BITS(scene.btnr[4 + k].xmin, static_cast<float>(double(scene.lignes[k].x2) - 0.1));
    }
}

}  // namespace
