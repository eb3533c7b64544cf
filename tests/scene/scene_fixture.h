// A tree built in memory and fresh scene lists for each layout test.
#pragma once

#include "scene/Layouts.h"
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// One node of a tree written inline: name, weight, children.
struct Shape {
    const char* name;
    double weight;
    std::initializer_list<Shape> children = {};
};

inline void build(Tree::SNode* node, const Shape& shape) {
    node->weight = shape.weight;
    for (const Shape& c : shape.children) build(node->addChild(c.name), c);
}

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override { clearLists(); }
    void TearDown() override {
        clearLists();
        delete tree;
        tree = nullptr;
        profmax_val = 0;
    }
    static void clearLists() {
        releaseSceneLists();
        createButtonList();
    }
    // Makes `tree` from `shape` with the given depth.
    static Tree::SNode* makeTree(const Shape& shape, float depth) {
        delete tree;
        tree = new Tree;
        Tree::SNode* root = tree->addRoot(shape.name);
        build(root, shape);
        profmax_val = depth;
        return root;
    }
};

// The bits of a float, so that comparisons are exact (and -0 differs from 0).
inline std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
#define EXPECT_BITS(actual, expected) EXPECT_EQ(bits(actual), bits(expected)) << (actual) << " vs " << (expected)
