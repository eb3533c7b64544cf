#include "scene_fixture.h"

#include <string>
#include <vector>

namespace {

using Treemap = SceneTest;

struct Rect {
    const char* name;
    float x1, y1, x2, y2, shade;
};

// Every rectangle k and button k must be the expected node, bit for bit.
void expectTreemap(const Scene& scene, const std::vector<Rect>& expected) {
    ASSERT_EQ(scene.quadrilateres.count(), static_cast<int>(expected.size()));
    ASSERT_EQ(scene.btnr.count(), static_cast<int>(expected.size()));
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const Rect& e = expected[k];
        const SQuad& q = scene.quadrilateres[k];
        const SButton& b = scene.btnr[k];
        SCOPED_TRACE(std::to_string(k) + " " + e.name);
        EXPECT_BITS(q.x1, e.x1);
        EXPECT_BITS(q.y1, e.y1);
        EXPECT_BITS(q.x2, e.x2);
        EXPECT_BITS(q.y2, e.y2);
        EXPECT_BITS(q.shade, e.shade);
        EXPECT_BITS(b.xmin, e.x1);
        EXPECT_BITS(b.xmax, e.x2);
        EXPECT_BITS(b.ymin, e.y1);
        EXPECT_BITS(b.ymax, e.y2);
        EXPECT_STREQ(b.name, e.name);
    }
}

TEST_F(Treemap, WorkedExampleBitForBit) {
    makeTree({"root", 100,
              {{"A", 50, {{"A1", 25}, {"A2", 25}}},
               {"B", 30, {{"B1", 10}, {"B2", 20, {{"B2a", 5}, {"B2b", 15}}}}},
               {"C", 20}}},
             3);
    treemap(scene, root, depth);
    const float p8 = 0.800000011920929f, third = 0.3333333432674408f, twoThirds = 0.6666666865348816f,
                p575 = 0.574999988079071f;
    // The literals above are exactly the single-precision values they name.
    ASSERT_EQ(double(p8), 0.800000011920929);
    ASSERT_EQ(double(p575), 0.574999988079071);
    expectTreemap(scene, {
        {"A", 0, 0, 0.5f, 1, 1},
        {"A1", 0, 0, 0.5f, 0.5f, twoThirds},
        {"A2", 0, 0.5f, 0.5f, 1, twoThirds},
        {"B", 0.5f, 0, p8, 1, 1},
        {"B1", 0.5f, 0, p8, third, twoThirds},
        {"B2", 0.5f, third, p8, 1, twoThirds},
        {"B2a", 0.5f, third, p575, 1, third},
        {"B2b", p575, third, p8, 1, third},
        {"C", p8, 0, 1, 1, 1},
    });
}

TEST_F(Treemap, RootAloneAppendsNothing) {
    makeTree({"root", 123}, 0);
    treemap(scene, root, depth);
    EXPECT_EQ(scene.quadrilateres.count(), 0);
    EXPECT_EQ(scene.quadrilateres.data(), nullptr);
    EXPECT_EQ(scene.btnr.count(), 0);
}

TEST_F(Treemap, SingleChildFillsItsParentExactly) {
    makeTree({"root", 7, {{"only", 7, {{"x", 3}, {"y", 4}}}}}, 2);
    treemap(scene, root, depth);
    expectTreemap(scene, {
        {"only", 0, 0, 1, 1, 1},
        {"x", 0, 0, 1, float(3.0 / 7), 0.5f},
        {"y", 0, float(3.0 / 7), 1, float(double(float(3.0 / 7)) + 4.0 / 7), 0.5f},
    });
    EXPECT_BITS(scene.quadrilateres[2].y2, 1.0f);  // the last slice reaches the far edge
}

TEST_F(Treemap, ChildOrderNotWeightAndEmptySlices) {
    // A small first child gets the leftmost column; a zero-weight child an empty
    // slice of its own, the next one starting on the same value.
    makeTree({"root", 10, {{"small", 1}, {"zero", 0}, {"big", 9}}}, 1);
    treemap(scene, root, depth);
    expectTreemap(scene, {
        {"small", 0, 0, 0.1f, 1, 1},
        {"zero", 0.1f, 0, 0.1f, 1, 1},
        {"big", 0.1f, 0, 1, 1, 1},
    });
}

TEST_F(Treemap, WeightlessNodeSlicesItsChildrenEqually) {
    // Only empty files below: every slice gets the same share, nothing is NaN.
    makeTree({"root", 0, {{"d", 0, {{"a", 0}, {"b", 0}, {"c", 0}, {"e", 0}}}, {"f", 0}}}, 2);
    treemap(scene, root, depth);
    expectTreemap(scene, {
        {"d", 0, 0, 0.5f, 1, 1},
        {"a", 0, 0, 0.5f, 0.25f, 0.5f},
        {"b", 0, 0.25f, 0.5f, 0.5f, 0.5f},
        {"c", 0, 0.5f, 0.5f, 0.75f, 0.5f},
        {"e", 0, 0.75f, 0.5f, 1, 0.5f},
        {"f", 0.5f, 0, 1, 1, 1},
    });
}

TEST_F(Treemap, CutsAlternateAndShadesFallByLevel) {
    // A chain of single children, four levels deep: columns, rows, columns...
    makeTree({"r", 8, {{"l1", 8, {{"l2", 8, {{"l3a", 4, {{"l4", 4}}}, {"l3b", 4}}}}}}}, 4);
    treemap(scene, root, depth);
    expectTreemap(scene, {
        {"l1", 0, 0, 1, 1, 1},
        {"l2", 0, 0, 1, 1, 0.75f},
        {"l3a", 0, 0, 0.5f, 1, 0.5f},  // l2 is at depth 2: its children are columns
        {"l4", 0, 0, 0.5f, 1, 0.25f},
        {"l3b", 0.5f, 0, 1, 1, 0.5f},
    });
}

}  // namespace
