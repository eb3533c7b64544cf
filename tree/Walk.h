// A walk over the nodes below one node, with the way down kept on the heap:
// no thread stack goes with the depth of the tree.
#pragma once

#include "tree/Tree.h"

#include <utility>
#include <vector>

// One level of the way down: a node and the index of its next child.
using WalkLevel = std::pair<const Tree::SNode*, unsigned>;

// Calls visit(child, depth) for every node below `node`, depth first in
// child order, its children at depth 1, until visit returns false. `stack`
// holds the way down (its memory kept for the next walk). Returns false when
// visit stopped the walk.
template <typename Visit>
bool walkBelow(const Tree::SNode* node, std::vector<WalkLevel>& stack, Visit visit) {
    stack.clear();
    stack.emplace_back(node, 0u);
    while (!stack.empty()) {
        auto& [at, next] = stack.back();
        if (next == at->getNbChild()) {
            stack.pop_back();
            continue;
        }
        const Tree::SNode* child = at->getChild(static_cast<int>(next++));
        if (!visit(child, static_cast<unsigned>(stack.size()))) return false;
        if (child->getNbChild() != 0) stack.emplace_back(child, 0u);
    }
    return true;
}
