// The two pictures of a tree, laid out into scene lists: any node of any tree
// can be the root shown, at any depth of the picture.
#pragma once

#include "scene/Scene.h"
#include "tree/Tree.h"

#include <cstdint>

// Where the treemap's records go, and the depth its shades are measured
// against (the greatest depth below the root shown).
struct TreemapTarget {
    RecordSink<SQuad> quads;
    RecordSink<SButton> buttons;
    float depth;
};

// The treemap of the subtree under `root` in the unit square (0, 0)-(1, 1):
// one rectangle and one button per node below `root`, in depth-first
// pre-order, the cut alternating between x and y by level.
void treemap(RecordSink<SQuad> quads, RecordSink<SButton> buttons, const Tree::SNode* root, float depth);
inline void treemap(Scene& scene, const Tree::SNode* root, float depth) {
    treemap(scene.quadrilateres, scene.btnr, root, depth);
}

// Divides the rectangle (x1, y1)-(x2, y2) of `node` among its children by
// weight, along x when `orientation` is 0 and along y when it is 1, and does
// the same for every child, one level deeper. `level` is the depth of `node`
// below the root shown.
void parcours(TreemapTarget& out, const Tree::SNode* node, float x1, float y1, float x2, float y2, int orientation,
              int level);

// One node being divided: its rectangle, its cut, and where the division of
// its children has come to. The walk places its children from `next` up to
// `stop`, each followed by its own subtree.
struct Division {
    const Tree::SNode* node;
    float x1, y1, x2, y2;
    int orientation;
    int level;
    unsigned next;  // the next child to place
    unsigned stop;  // the child the walk stops before
    float s;        // the current child's slice start
    float e;        // the previous child's slice end
};

// A node's division before its first child: all of its children to place.
Division openDivision(const Tree::SNode* node, float x1, float y1, float x2, float y2, int orientation, int level);

// Places child `d.next` of `d.node` (`child`): returns its rectangle and
// shade, and moves `d` on to the next child, exactly as the whole walk does.
SQuad divideNext(Division& d, const Tree::SNode* child, float depth);

// The division of `child`, just placed as `quad` by `d`'s divideNext.
Division openChild(const Division& d, const Tree::SNode* child, const SQuad& quad);

// Writes the rectangle and the button of `child`, placed as `quad`.
void putTreemapEntry(TreemapTarget& out, const SQuad& quad, const Tree::SNode* child);

// The walk from `from`: children `from.next` up to `from.stop` of its node,
// each with its whole subtree, in the treemap's order. A part of the whole
// walk when `from` is the state the whole walk has there.
void divide(TreemapTarget& out, const Division& from);

// Where the diagram's records go.
struct DiagramTarget {
    RecordSink<SLine> lines;
    RecordSink<SButton> buttons;
};

// The node-link diagram of the subtree under `root` across the lower half of
// the window, `depth` rows below the root: one line and one button per node
// below `root`. In a scene its buttons follow the treemap's, so it runs after
// the treemap, or writes into room made after the treemap's buttons.
void base(RecordSink<SLine> lines, RecordSink<SButton> buttons, const Tree::SNode* root, float depth);
inline void base(Scene& scene, const Tree::SNode* root, float depth) { base(scene.lignes, scene.btnr, root, depth); }

// Lays out the children of `node`, which sits at (xPoint, yPoint) on the row
// `yRow` and owns the span from `xLeft`, `width` wide; its children go one
// `rowHeight` lower. Recurses into every child that has children.
void arbre(DiagramTarget& out, const Tree::SNode* node, float yRow, float xLeft, float width, float rowHeight,
           float xPoint, float yPoint);

// One node being laid out in the diagram: its span and point, and where the
// placing of its children that have children has come to. The walk looks at
// its children from `next` up to `stop`, then, when `leaves` is set, places
// its children without children.
struct Placing {
    const Tree::SNode* node;
    float yRow, xLeft, width, xPoint, yPoint;
    unsigned next;  // the next child to look at
    unsigned stop;  // the child the walk stops before
    bool leaves;    // whether the leaves follow
    std::uint32_t leafCount;
    bool placed;
    float start;
    float end;
};

// The rows of a diagram of `depth` levels, and where its root sits.
struct DiagramRoot {
    float rowHeight;
    Placing root;
};
DiagramRoot diagramRoot(const Tree::SNode* root, float depth);

// A node's placing before its first child.
Placing openPlacing(const Tree::SNode* node, float yRow, float xLeft, float width, float xPoint, float yPoint);

// The row of the children of `p`'s node.
inline double childRow(const Placing& p, float rowHeight) { return double{p.yRow} - double{rowHeight}; }

// Places `child`, a child with children of `p`'s node, just taken by `p`'s
// walk: moves `p` on as the whole walk does and returns the centre of the
// child's slice, where its line ends and its box sits.
double placeInner(Placing& p, const Tree::SNode* child);

// The placing of `child` just placed by placeInner at `centre`.
Placing openInner(const Placing& p, const Tree::SNode* child, double centre, double row);

// Writes the line from `p`'s point to (x, y) and the button of `child`.
void putDiagramEntry(DiagramTarget& out, const Placing& p, double x, double y, const Tree::SNode* child);

// Where the leaves of `p`'s node start and how far apart they are, once its
// other children are placed.
struct LeafRun {
    float base;
    double step;
};
LeafRun leafRun(const Placing& p);

// The next leaf's x after a leaf at `x`.
inline float nextLeaf(const LeafRun& run, float x) { return static_cast<float>(double{x} + run.step); }

// Places the leaves among children `from` up to `to` of `p`'s node, the leaf
// before them at `x` (the run's base for the first); returns the last one's x.
float placeLeaves(DiagramTarget& out, const Placing& p, const LeafRun& run, double row, unsigned from, unsigned to,
                  float x);

// The walk from `from`, each row `rowHeight` below the one before: in the
// diagram's order, children `from.next` up to `from.stop` of its node that
// have children, each followed by its own subtree, then its leaves when
// `from.leaves` is set.
void place(DiagramTarget& out, const Placing& from, float rowHeight);
