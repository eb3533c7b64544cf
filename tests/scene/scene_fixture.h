// A tree built in memory and a fresh scene for each layout test.
#pragma once

#include "scene/Layouts.h"
#include "scene/Scene.h"
#include "support/trees.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

using trees::Shape;

class SceneTest : public ::testing::Test {
protected:
    // Makes the test's tree from `shape`: `root` is its root, `depth` the
    // picture's depth.
    void makeTree(const Shape& shape, float pictureDepth) {
        tree = trees::make(shape);
        root = tree->getRoot();
        depth = pictureDepth;
    }
    std::unique_ptr<Tree> tree;
    const Tree::SNode* root = nullptr;
    float depth = 0;
    Scene scene;
};

// The bits of a float, so that comparisons are exact (and -0 differs from 0).
inline std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}
#define EXPECT_BITS(actual, expected) EXPECT_EQ(bits(actual), bits(expected)) << (actual) << " vs " << (expected)

// Whether two lists hold the same records, byte for byte.
template <typename Record>
bool sameRecords(const RecordList<Record>& a, const RecordList<Record>& b) {
    return a.count() == b.count() &&
           (a.count() == 0 ||
            std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.count()) * sizeof(Record)) == 0);
}

inline bool sameRecords(const Scene& a, const Scene& b) {
    return sameRecords(a.quadrilateres, b.quadrilateres) && sameRecords(a.lignes, b.lignes) &&
           sameRecords(a.btnr, b.btnr);
}
