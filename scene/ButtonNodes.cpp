#include "scene/ButtonNodes.h"

namespace {

// One node on the way down, with the index of its next child and, for the
// diagram, whether its leaves are being walked yet.
struct Level {
    const Tree::SNode* node;
    unsigned next;
    bool leaves;
};

// Fills `chain` from the walk stack (the root left out) and `last`.
void takeChain(const std::vector<Level>& stack, const Tree::SNode* last, std::vector<const Tree::SNode*>& chain) {
    chain.clear();
    for (std::size_t i = 1; i < stack.size(); ++i) chain.push_back(stack[i].node);
    chain.push_back(last);
}

// The treemap's order: depth-first pre-order below `root`. Counts the buttons
// passed into *seen; true with `chain` filled when button `index` was reached.
bool treemapChain(const Tree::SNode* root, std::size_t index, std::size_t* seen, std::vector<Level>& stack,
                  std::vector<const Tree::SNode*>& chain) {
    stack.clear();
    stack.push_back(Level{root, 0, false});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.node->getNbChild()) {
            stack.pop_back();
            continue;
        }
        const Tree::SNode* child = top.node->getChild(static_cast<int>(top.next++));
        if (*seen == index) {
            takeChain(stack, child, chain);
            return true;
        }
        ++*seen;
        if (child->getNbChild() != 0) stack.push_back(Level{child, 0, false});
    }
    return false;
}

// The diagram's order (see arbre in Diagram.cpp): in each node, the children
// that have children, each followed by its subtree, then the leaves.
bool diagramChain(const Tree::SNode* root, std::size_t index, std::size_t* seen, std::vector<Level>& stack,
                  std::vector<const Tree::SNode*>& chain) {
    stack.clear();
    stack.push_back(Level{root, 0, false});
    while (!stack.empty()) {
        Level& top = stack.back();
        unsigned n = top.node->getNbChild();
        if (top.next == n) {
            if (top.leaves) {
                stack.pop_back();
            } else {
                top.leaves = true;
                top.next = 0;
            }
            continue;
        }
        const Tree::SNode* child = top.node->getChild(static_cast<int>(top.next++));
        bool inner = child->getNbChild() != 0;
        if (inner == top.leaves) continue;  // not this pass's kind of child
        if (*seen == index) {
            takeChain(stack, child, chain);
            return true;
        }
        ++*seen;
        if (inner) stack.push_back(Level{child, 0, false});
    }
    return false;
}

}  // namespace

bool buttonChain(const Tree::SNode* root, std::size_t index, std::size_t buttons,
                 std::vector<const Tree::SNode*>& chain) {
    if (buttons == kButtonsUnknown || buttons % 2 != 0) return buttonChain(root, index, chain);
    chain.clear();
    if (root == nullptr || index >= buttons) return false;
    std::vector<Level> stack;
    std::size_t seen = 0;
    std::size_t treemapButtons = buttons / 2;
    if (index < treemapButtons) return treemapChain(root, index, &seen, stack, chain);
    return diagramChain(root, index - treemapButtons, &seen, stack, chain);
}

bool buttonChain(const Tree::SNode* root, std::size_t index, std::vector<const Tree::SNode*>& chain) {
    chain.clear();
    if (root == nullptr) return false;
    std::vector<Level> stack;
    std::size_t seen = 0;
    if (treemapChain(root, index, &seen, stack, chain)) return true;
    // `seen` is now the treemap's button count: the diagram's come after.
    std::size_t diagramIndex = index - seen;
    seen = 0;
    return diagramChain(root, diagramIndex, &seen, stack, chain);
}
