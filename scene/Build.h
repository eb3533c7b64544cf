// The scene of one subtree, built in one call.
#pragma once

#include "scene/Scene.h"
#include "tree/Tree.h"

#include <cstddef>

// Lays out the treemap and the diagram of the subtree under `root` into a
// new scene and returns it; `depth` is the greatest depth below `root` (the
// picture's depth). `entries` is the number of nodes below `root` when the
// caller knows it, 0 otherwise. With more than one thread allowed, the
// entries below the nodes near the root are counted on up to `threads`
// threads, the two layouts are cut into parts of a few thousand records or
// more, and the parts are laid out side by side, each straight into its place
// in the lists: the records are the same, in the same order, as one layout
// after the other, which is what happens with one thread, with a known count
// too small to be worth it, or when room or threads can't be had (threads that
// can't start leave their parts to the others). When set, `stepDone` is called
// with "treemap" and then "diagram" as each ends; laid out in parts, both end
// together. Memory running out on any thread throws OutOfMemory ("the
// picture").
Scene buildScene(const Tree::SNode* root, float depth, std::size_t entries, unsigned threads,
                 void (*stepDone)(const char* step) = nullptr);

// buildScene in parts of about `partSize` records (at least 1) whatever the
// size of the tree, on `threads` threads (at least 2): the way a large tree is
// laid out, made to cut small trees as finely as wanted.
Scene buildSceneInParts(const Tree::SNode* root, float depth, unsigned threads, std::size_t partSize);
