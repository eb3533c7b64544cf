// The scene of one subtree, built in one call.
#pragma once

#include "scene/Scene.h"
#include "tree/Tree.h"

#include <cstddef>

// Lays out the treemap, then the diagram, of the subtree under `root` into a
// new scene and returns it; `depth` is the greatest depth below `root` (the
// picture's depth). `entries` is the number of nodes below `root` when the
// caller knows it, 0 otherwise: when known, room is made for all the records
// at once. With more than one thread allowed and the entries known, the two
// layouts run side by side, the diagram on a second thread writing its
// buttons into the room after the treemap's: the records are the same, in the
// same order, as one layout after the other (which is what happens when room
// or a thread can't be had, or when the count turns out wrong). When set,
// `stepDone` is called with "treemap" and then "diagram" as each ends (side by
// side, "diagram" ends once both are done; when the count is found wrong,
// after the side-by-side "treemap", both come again for the plain layout).
// Memory running out on either thread throws OutOfMemory ("the picture").
Scene buildScene(const Tree::SNode* root, float depth, std::size_t entries, unsigned threads,
                 void (*stepDone)(const char* step) = nullptr);
