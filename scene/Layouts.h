// The two pictures of a tree, laid out into scene lists: any node of any tree
// can be the root shown, at any depth of the picture.
#pragma once

#include "scene/Scene.h"
#include "tree/Tree.h"

// Where the treemap's records go, and the depth its shades are measured
// against (the greatest depth below the root shown).
struct TreemapTarget {
    RecordList<SQuad>& quads;
    RecordSink<SButton> buttons;
    float depth;
};

// The treemap of the subtree under `root` in the unit square (0, 0)-(1, 1):
// one rectangle and one button per node below `root`, in depth-first
// pre-order, the cut alternating between x and y by level.
void treemap(RecordList<SQuad>& quads, RecordSink<SButton> buttons, const Tree::SNode* root, float depth);
inline void treemap(Scene& scene, const Tree::SNode* root, float depth) {
    treemap(scene.quadrilateres, scene.btnr, root, depth);
}

// Divides the rectangle (x1, y1)-(x2, y2) of `node` among its children by
// weight, along x when `orientation` is 0 and along y when it is 1, and does
// the same for every child, one level deeper. `level` is the depth of `node`
// below the root shown.
void parcours(TreemapTarget& out, const Tree::SNode* node, float x1, float y1, float x2, float y2, int orientation,
              int level);

// Where the diagram's records go.
struct DiagramTarget {
    RecordList<SLine>& lines;
    RecordSink<SButton> buttons;
};

// The node-link diagram of the subtree under `root` across the lower half of
// the window, `depth` rows below the root: one line and one button per node
// below `root`. In a scene its buttons follow the treemap's, so it runs after
// the treemap, or writes into room made after the treemap's buttons.
void base(RecordList<SLine>& lines, RecordSink<SButton> buttons, const Tree::SNode* root, float depth);
inline void base(Scene& scene, const Tree::SNode* root, float depth) { base(scene.lignes, scene.btnr, root, depth); }

// Lays out the children of `node`, which sits at (xPoint, yPoint) on the row
// `yRow` and owns the span from `xLeft`, `width` wide; its children go one
// `rowHeight` lower. Recurses into every child that has children.
void arbre(DiagramTarget& out, const Tree::SNode* node, float yRow, float xLeft, float width, float rowHeight,
           float xPoint, float yPoint);
