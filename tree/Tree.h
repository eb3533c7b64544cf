// The tree model: one Tree owns its root node, every node owns its children.
#pragma once

#include "tree/NodePool.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

class Tree {
public:
    // One entry: its name, its weight (a size in bytes) and its children.
    class SNode {
    public:
        // The weight has no value until the code that builds the tree sets it.
        double weight;

        // Copies `name`; the node starts with no children.
        explicit SNode(const char* name);
        // Destroys every child (each its whole subtree first), in index order.
        ~SNode();
        SNode(const SNode&) = delete;
        // Nodes come one by one from a pool made for them (see NodePool.h),
        // and so do their names and child lists.
        static void* operator new(std::size_t size);
        static void operator delete(void* node, std::size_t size) noexcept;
        SNode& operator=(const SNode&) = delete;

        // Appends a new child named `name` and returns it; this node owns it
        // for the rest of its life.
        SNode* addChild(const char* name);
        // Number of children.
        unsigned getNbChild() const { return static_cast<unsigned>(children.size()); }
        // The child at `index` (0 is the first added); the index is not checked.
        SNode* getChild(int index) const { return children[static_cast<std::size_t>(index)]; }
        // The name; valid as long as the node lives.
        const char* getName() const { return name.c_str(); }

    private:
        std::basic_string<char, std::char_traits<char>, node_pool::Allocator<char>> name;
        std::vector<SNode*, node_pool::Allocator<SNode*>> children;
    };

    // An empty tree: no root.
    Tree() = default;
    // Copies nothing: the new tree is empty, whatever `other` holds.
    Tree(const Tree& other);
    // Copies nothing: this tree keeps its own root and nodes.
    Tree& operator=(const Tree& other);
    // Destroys the root, and with it every node.
    ~Tree();

    // Destroys any previous root with its whole subtree, then makes a new root
    // named `name`, owned by the tree, and returns it.
    SNode* addRoot(const char* name);
    // The root, or null for an empty tree.
    SNode* getRoot() const { return root; }

private:
    SNode* root = nullptr;
};

// Writes the text form of the subtree under `node`: name(child,child,...),
// names as stored, nothing else.
std::ostream& operator<<(std::ostream& out, Tree::SNode& node);
// Writes the text form of the tree's root (nothing for an empty tree).
std::ostream& operator<<(std::ostream& out, Tree& tree);

// The one tree of the program, made by start-up and never freed.
extern Tree* tree;
// Depth of `tree` in levels below the root, set once by start-up.
extern float profmax_val;
