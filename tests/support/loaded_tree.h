// Tests that scan into the viewer's global tree through loadTree: every test
// starts with none and leaves none behind, in a fresh temporary directory.
#pragma once

#include "app/startup.h"
#include "support/fixture.h"
#include "tree/Tree.h"

#include <gtest/gtest.h>

#include <string>

class LoadedTreeTest : public ::testing::Test {
protected:
    void TearDown() override {
        delete tree;
        tree = nullptr;
        profmax_val = 0;
    }
    // Scans `path` with `threads` threads (0, one per processor, as the viewer
    // does) into the global tree, the previous one freed; returns its root.
    static Tree::SNode* scan(const std::string& path, unsigned threads = 0) {
        delete tree;
        loadTree(path, threads);
        return tree->getRoot();
    }
    fixture::TempDir dir;
};
