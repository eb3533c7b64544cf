// The two pictures of the tree, laid out once at start-up into the scene lists.
#pragma once

#include "tree/Tree.h"

// The treemap of `tree` in the unit square (0, 0)-(1, 1): one rectangle and one
// button per node other than the root, in depth-first pre-order, the cut
// alternating between x and y by level. Reads `tree` and `profmax_val`.
void treemap();

// Divides the rectangle (x1, y1)-(x2, y2) of `node` among its children by
// weight, along x when `orientation` is 0 and along y when it is 1, and does
// the same for every child, one level deeper. `depth` is the depth of `node`.
void parcours(Tree::SNode* node, float x1, float y1, float x2, float y2, int orientation, int depth);

// The node-link diagram of `tree` across the lower half of the window: one
// line and one button per node other than the root. Reads `tree` and
// `profmax_val`; runs after treemap() so its buttons follow the treemap's.
void base();

// Lays out the children of `node`, which sits at (xPoint, yPoint) on the row
// `yRow` and owns the span from `xLeft`, `width` wide; its children go one
// `rowHeight` lower. Recurses into every child that has children.
void arbre(Tree::SNode* node, float yRow, float xLeft, float width, float rowHeight, float xPoint,
           float yPoint);
