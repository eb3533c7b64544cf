// The scene of one subtree, built in one call.
#pragma once

#include "scene/Scene.h"
#include "tree/Tree.h"

#include <cstddef>
#include <cstdint>
#include <optional>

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
//
// With SceneButtons::Left the scene has no buttons, only its rectangles and
// lines, the same as with them: a picture written to a file has no clicks to
// answer, and the buttons, two of 168 bytes an entry, are most of a large
// scene's memory and of the layouts' writing.
enum class SceneButtons { Made, Left };
Scene buildScene(const Tree::SNode* root, float depth, std::size_t entries, unsigned threads,
                 void (*stepDone)(const char* step) = nullptr, SceneButtons buttons = SceneButtons::Made);

// What the layout of a subtree found of it: the entries below its root, how
// many of them have children, and the deepest of them, in levels below the
// root (1 for a child of it; 0 when it has none).
struct SubtreeShape {
    std::size_t entries = 0;
    std::size_t directories = 0;
    unsigned deepest = 0;
};

// The shape of the subtree under `root`, counted on the calling thread; or
// nothing once more than `most` entries are found below it.
std::optional<SubtreeShape> measureSubtree(const Tree::SNode* root, std::size_t most = SIZE_MAX);

// buildScene of the subtree under `root` when neither its depth nor its count
// is known: at the depth a start on that directory gives the picture (its
// deepest level), found with the count the layouts are cut by, on this thread
// for a small subtree, on up to `threads` for a large one; the shape found is
// stored in `shape`. `spare`, when given, holds lists of a scene no longer
// needed: when the new records leave no more of the room of each unused than
// they take (or only a few megabytes), they are written into them (their
// memory is there already, where fresh memory is faulted in page by page)
// and `spare` is left with empty lists; else it is left as it was.
Scene buildSubtreeScene(const Tree::SNode* root, unsigned threads, SubtreeShape& shape, Scene* spare = nullptr);

// buildScene in parts of about `partSize` records (at least 1) whatever the
// size of the tree, on `threads` threads (at least 2): the way a large tree is
// laid out, made to cut small trees as finely as wanted. With `shape`, as
// buildSubtreeScene: `depth` is not used, the count finds it.
Scene buildSceneInParts(const Tree::SNode* root, float depth, unsigned threads, std::size_t partSize,
                        SubtreeShape* shape = nullptr);
