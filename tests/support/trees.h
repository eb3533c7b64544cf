// Trees written inline in a test: each node a name, a weight and children.
#pragma once

#include "tree/Tree.h"

#include <cstddef>
#include <initializer_list>
#include <memory>

namespace trees {

// One node of a tree written inline: name, weight, children.
struct Shape {
    const char* name;
    double weight;
    std::initializer_list<Shape> children = {};
};

// Gives `node` the weight of `shape` and adds its children, recursively.
inline void build(Tree::SNode* node, const Shape& shape) {
    node->weight = shape.weight;
    for (const Shape& c : shape.children) build(node->addChild(c.name), c);
}

// A tree of its own made from `shape`, its root the shape's top node.
inline std::unique_ptr<Tree> make(const Shape& shape) {
    auto tree = std::make_unique<Tree>();
    build(tree->addRoot(shape.name), shape);
    return tree;
}

// The nodes below `node`.
inline std::size_t entriesBelow(const Tree::SNode* node) {
    std::size_t n = 0;
    for (unsigned i = 0; i < node->getNbChild(); ++i) n += 1 + entriesBelow(node->getChild(static_cast<int>(i)));
    return n;
}

// The greatest depth below `node`, in levels.
inline float depthBelow(const Tree::SNode* node) {
    float deepest = 0;
    for (unsigned i = 0; i < node->getNbChild(); ++i) {
        float d = 1 + depthBelow(node->getChild(static_cast<int>(i)));
        if (d > deepest) deepest = d;
    }
    return deepest;
}

}  // namespace trees
