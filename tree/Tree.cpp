#include "tree/Tree.h"

#include "tree/NodePool.h"

#include <memory>

Tree* tree = nullptr;
float profmax_val = 0;

static_assert(sizeof(Tree::SNode) <= 64, "a node must fit a pool slot");

void* Tree::SNode::operator new(std::size_t size) { return node_pool::acquire(size); }

void Tree::SNode::operator delete(void* node, std::size_t size) noexcept { node_pool::release(node, size); }

Tree::SNode::SNode(const char* name) : name(name) {}

Tree::SNode::~SNode() {
    for (SNode* child : children) delete child;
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
    out << node.getName() << '(';
    for (unsigned i = 0; i < node.getNbChild(); ++i) {
        if (i != 0) out << ',';
        out << *node.getChild(static_cast<int>(i));
    }
    return out << ')';
}

std::ostream& operator<<(std::ostream& out, Tree& t) {
    if (t.getRoot() != nullptr) out << *t.getRoot();
    return out;
}
