#include "tree/Tree.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string textOf(Tree& t) {
    std::ostringstream out;
    out << t;
    return out.str();
}

// data(a(x(),y()),b())
void fillExample(Tree& t) {
    Tree::SNode* root = t.addRoot("data");
    Tree::SNode* a = root->addChild("a");
    a->addChild("x");
    a->addChild("y");
    root->addChild("b");
}

TEST(Tree, TextFormWritesNamesAndParenthesesOnly) {
    Tree t;
    fillExample(t);
    EXPECT_EQ(textOf(t), "data(a(x(),y()),b())");

    Tree empty;
    empty.addRoot("");
    EXPECT_EQ(textOf(empty), "()");

    // Names go out exactly as stored, separators and all.
    Tree odd;
    odd.addRoot("C:/x, y")->addChild("(z)");
    EXPECT_EQ(textOf(odd), "C:/x, y((z)())");
}

TEST(Tree, ChildrenKeepTheirOrder) {
    Tree t;
    Tree::SNode* root = t.addRoot("r");
    EXPECT_EQ(root->getNbChild(), 0u);
    // Names short enough to live in the node, longer ones, and one longer
    // than any block of the pool.
    std::string longer(40, 'l');
    std::string longest(300, 'L');
    const char* names[] = {"c", "a", "b", "", longer.c_str(), longest.c_str()};
    for (const char* n : names) root->addChild(n)->weight = 1;
    ASSERT_EQ(root->getNbChild(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(root->getChild(i)->getName(), names[i]);
}

TEST(Tree, NewTreeHasNoRootAndAddRootReplacesTheOldOne) {
    Tree t;
    EXPECT_EQ(t.getRoot(), nullptr);
    fillExample(t);
    Tree::SNode* second = t.addRoot("other");
    EXPECT_EQ(t.getRoot(), second);
    EXPECT_EQ(second->getNbChild(), 0u);
    EXPECT_EQ(textOf(t), "other()");  // the old nodes are gone (ASan checks they were freed once)
}

TEST(Tree, CopyAndAssignmentCopyNothing) {
    Tree source;
    fillExample(source);

    Tree copy(source);
    EXPECT_EQ(copy.getRoot(), nullptr);

    Tree target;
    Tree::SNode* own = target.addRoot("mine");
    own->addChild("kid");
    target = source;
    EXPECT_EQ(target.getRoot(), own);
    EXPECT_EQ(textOf(target), "mine(kid())");
    EXPECT_EQ(textOf(source), "data(a(x(),y()),b())");
}

TEST(Tree, DeepChainIsDestroyedWhole) {
    Tree t;
    Tree::SNode* n = t.addRoot("r");
    for (int i = 0; i < 5000; ++i) n = n->addChild("d");
    SUCCEED();  // destruction at scope end must free all 5001 nodes (LeakSanitizer checks)
}

}  // namespace
