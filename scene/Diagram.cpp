// Node-link diagram of a subtree, one row per level.
//
// Every expression is evaluated in double precision; a value is rounded to
// single precision only where it is stored: the running span end, the leaf
// base, a leaf's x, a record field or an argument of a call. The constants 0.8
// and 0.1 are double.
#include "scene/Layouts.h"
#include "scene/Scene.h"

#include "scene/WalkStack.h"

#include <cstdint>

namespace {

constexpr double kHalfBox = 0.1;

}  // namespace

void putDiagramEntry(DiagramTarget& out, const Placing& p, double x, double y, const Tree::SNode* child) {
    double xPoint = p.xPoint;
    double yPoint = p.yPoint;
    out.lines.put(SLine{static_cast<float>(xPoint), static_cast<float>(yPoint), static_cast<float>(x),
                        static_cast<float>(y), 0.0f});
    if (out.buttons.discards()) return;
    SButton button{};
    button.xmin = static_cast<float>(x - kHalfBox);
    button.xmax = static_cast<float>(x + kHalfBox);
    button.ymin = static_cast<float>(y - kHalfBox);
    button.ymax = static_cast<float>(y + kHalfBox);
    copyButtonName(button.name, child->getName());
    out.buttons.put(button);
}

Placing openPlacing(const Tree::SNode* node, float yRow, float xLeft, float width, float xPoint, float yPoint) {
    unsigned n = node->getNbChild();
    return Placing{node, yRow, xLeft, width, xPoint, yPoint, 0, n, true, n, false, xLeft, xLeft};
}

double placeInner(Placing& p, const Tree::SNode* child) {
    unsigned n = p.node->getNbChild();
    double W = p.node->weight;
    // A node whose children all weigh nothing gives each of them an equal share.
    bool weightless = W == 0;
    if (p.placed) p.start = p.end;
    p.end = weightless ? static_cast<float>(double{p.start} + double{p.width} * 1.0 / double(n))
                       : static_cast<float>(double{p.start} + double{p.width} * child->weight / W);
    double centre = (double{p.end} - double{p.start}) / 2.0f + double{p.start};
    p.placed = true;
    --p.leafCount;
    return centre;
}

Placing openInner(const Placing& p, const Tree::SNode* child, double centre, double row) {
    float start = p.start;
    float span = static_cast<float>(double{p.end} - double{p.start});
    return openPlacing(child, static_cast<float>(row), start, span, static_cast<float>(centre),
                       static_cast<float>(row));
}

LeafRun leafRun(const Placing& p) {
    float leafBase =
        p.placed ? static_cast<float>((double{p.end} - double{p.start}) / 2.0f + double{p.start}) : p.xLeft;
    double step =
        p.leafCount != 0 ? (double{p.xLeft} + double{p.width} - double{leafBase}) / double(p.leafCount) : 0.0;
    return LeafRun{leafBase, step};
}

float placeLeaves(DiagramTarget& out, const Placing& p, const LeafRun& run, double row, unsigned from, unsigned to,
                  float x) {
    for (unsigned i = from; i < to; ++i) {
        const Tree::SNode* child = p.node->getChild(static_cast<int>(i));
        if (child->getNbChild() != 0) continue;
        x = nextLeaf(run, x);
        putDiagramEntry(out, p, x, row, child);
    }
    return x;
}

// Each child with children is laid out, its whole subtree, before the next
// one, as a recursion would; the nodes on the way down are kept in a list of
// their own rather than on the thread stack.
void place(DiagramTarget& out, const Placing& from, float rowHeight) {
    WalkStack<Placing, 64> stack;
    stack.push(from);
    while (!stack.empty()) {
        Placing& p = stack.top();
        double row = childRow(p, rowHeight);
        if (p.next >= p.stop) {
            if (p.leaves) {
                LeafRun run = leafRun(p);
                placeLeaves(out, p, run, row, 0, p.node->getNbChild(), run.base);
            }
            stack.pop();
            continue;
        }
        const Tree::SNode* child = p.node->getChild(static_cast<int>(p.next++));
        if (child->getNbChild() == 0) continue;
        double centre = placeInner(p, child);
        putDiagramEntry(out, p, centre, row, child);
        stack.push(openInner(p, child, centre, row));
    }
}

void arbre(DiagramTarget& out, const Tree::SNode* node, float yRow, float xLeft, float width, float rowHeight,
           float xPoint, float yPoint) {
    if (node->getNbChild() == 0) return;
    place(out, openPlacing(node, yRow, xLeft, width, xPoint, yPoint), rowHeight);
}

DiagramRoot diagramRoot(const Tree::SNode* root, float depth) {
    float rowHeight = static_cast<float>(0.8 / double{depth});
    float xPoint = static_cast<float>(double{1.8f} / 2.0f + double{-0.9f});
    return DiagramRoot{rowHeight, openPlacing(root, -0.1f, -0.9f, 1.8f, xPoint, -0.1f)};
}

void base(RecordSink<SLine> lines, RecordSink<SButton> buttons, const Tree::SNode* root, float depth) {
    DiagramTarget out{lines, buttons};
    DiagramRoot at = diagramRoot(root, depth);
    arbre(out, root, at.root.yRow, at.root.xLeft, at.root.width, at.rowHeight, at.root.xPoint, at.root.yPoint);
}
