#include "tree/Tree.h"

#include "tree/NodePool.h"

#include <memory>
#include <utility>
#include <vector>

Tree* tree = nullptr;
float profmax_val = 0;

static_assert(sizeof(Tree::SNode) <= 64, "a node must fit a pool slot");

void* Tree::SNode::operator new(std::size_t size) { return node_pool::acquire(size); }

void Tree::SNode::operator delete(void* node, std::size_t size) noexcept { node_pool::release(node, size); }

Tree::SNode::SNode(const char* name) : name(name) {}

// Without recursion, so that no depth of tree runs out of thread stack: each
// node with children is destroyed after its whole subtree, its children
// first emptied from its list, so that its own destructor finds none.
Tree::SNode::~SNode() {
    if (children.empty()) return;
    std::vector<std::pair<SNode*, std::size_t>> stack;
    stack.emplace_back(this, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->children.size()) {
            SNode* done = node;
            stack.pop_back();
            done->children.clear();
            if (done != this) delete done;
            continue;
        }
        SNode* child = node->children[next++];
        if (child->children.empty()) delete child;
        else stack.emplace_back(child, 0);
    }
}

Tree::SNode* Tree::SNode::addChild(const char* childName) {
    // Held until the list has taken it, so a failed append can't leak it.
    auto child = std::make_unique<SNode>(childName);
    children.push_back(child.get());
    return child.release();
}

Tree::Tree(const Tree&) {}

Tree& Tree::operator=(const Tree&) { return *this; }

Tree::~Tree() { delete root; }

Tree::SNode* Tree::addRoot(const char* name) {
    delete root;
    root = nullptr;
    root = new SNode(name);
    return root;
}

std::ostream& operator<<(std::ostream& out, Tree::SNode& node) {
    // The way down is kept here, not on the thread stack.
    std::vector<std::pair<const Tree::SNode*, unsigned>> stack;
    out << node.getName() << '(';
    stack.emplace_back(&node, 0u);
    while (!stack.empty()) {
        auto& [at, next] = stack.back();
        if (next == at->getNbChild()) {
            out << ')';
            stack.pop_back();
            continue;
        }
        if (next != 0) out << ',';
        const Tree::SNode* child = at->getChild(static_cast<int>(next++));
        out << child->getName() << '(';
        stack.emplace_back(child, 0u);
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, Tree& t) {
    if (t.getRoot() != nullptr) out << *t.getRoot();
    return out;
}
