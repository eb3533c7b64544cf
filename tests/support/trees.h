// Trees written inline in a test: each node a name, a weight and children.
#pragma once

#include "tree/Tree.h"

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// A tree of random shape: `count` nodes, each under one of the last `fanOut`
// directories made, files of random size (some of none), every directory
// weighing what its children weigh.
inline std::unique_ptr<Tree> random(unsigned seed, int count, int fanOut) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> any(0, 1);
    auto tree = std::make_unique<Tree>();
    std::vector<Tree::SNode*> dirs{tree->addRoot("root")};
    dirs.front()->weight = 0;
    std::vector<std::pair<Tree::SNode*, Tree::SNode*>> made;  // node, parent
    for (int i = 0; i < count; ++i) {
        std::size_t recent = static_cast<std::size_t>(fanOut);
        std::uniform_int_distribution<std::size_t> pick(dirs.size() > recent ? dirs.size() - recent : 0, dirs.size() - 1);
        Tree::SNode* parent = dirs[pick(gen)];
        Tree::SNode* node = parent->addChild(std::to_string(i).c_str());
        node->weight = 0;
        if (any(gen) < 0.15) dirs.push_back(node);
        else node->weight = any(gen) < 0.2 ? 0 : std::floor(std::pow(10, 6 * any(gen)));
        made.emplace_back(node, parent);
    }
    // Children were made after their parents: the last made are summed first.
    for (auto it = made.rbegin(); it != made.rend(); ++it) it->second->weight += it->first->weight;
    return tree;
}

}  // namespace trees
