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

void appendEntry(DiagramTarget& out, double xPoint, double yPoint, double x, double y, const char* name) {
    out.lines.append(SLine{static_cast<float>(xPoint), static_cast<float>(yPoint), static_cast<float>(x),
                          static_cast<float>(y), 0.0f});
    SButton button{};
    button.xmin = static_cast<float>(x - kHalfBox);
    button.xmax = static_cast<float>(x + kHalfBox);
    button.ymin = static_cast<float>(y - kHalfBox);
    button.ymax = static_cast<float>(y + kHalfBox);
    copyButtonName(button.name, name);
    out.buttons.put(button);
}

}  // namespace

namespace {

// One node being laid out: its span and point, and where the placing of its
// children that have children has come to.
struct Placing {
    const Tree::SNode* node;
    float yRow, xLeft, width, xPoint, yPoint;
    unsigned next;  // the next child to look at
    std::uint32_t leafCount;
    bool placed;
    float start;
    float end;
};

// The leaves of the node of `p`, once its other children are placed.
void placeLeaves(DiagramTarget& out, const Placing& p, double childRow) {
    const Tree::SNode* node = p.node;
    unsigned n = node->getNbChild();
    float leafBase = p.placed ? static_cast<float>((double{p.end} - double{p.start}) / 2.0f + double{p.start}) : p.xLeft;
    float x = leafBase;
    for (unsigned i = 0; i < n; ++i) {
        const Tree::SNode* child = node->getChild(static_cast<int>(i));
        if (child->getNbChild() != 0) continue;
        double step = (double{p.xLeft} + double{p.width} - double{leafBase}) / double(p.leafCount);
        x = static_cast<float>(double{x} + step);
        appendEntry(out, p.xPoint, p.yPoint, x, childRow, child->getName());
    }
}

}  // namespace

// Each child with children is laid out, its whole subtree, before the next
// one, as a recursion would; the nodes on the way down are kept in a list of
// their own rather than on the thread stack.
void arbre(DiagramTarget& out, const Tree::SNode* node, float yRow, float xLeft, float width, float rowHeight,
           float xPoint, float yPoint) {
    if (node->getNbChild() == 0) return;
    WalkStack<Placing, 64> stack;
    auto open = [&stack](const Tree::SNode* n, float row, float left, float w, float px, float py) {
        stack.push(Placing{n, row, left, w, px, py, 0, n->getNbChild(), false, left, left});
    };
    open(node, yRow, xLeft, width, xPoint, yPoint);
    while (!stack.empty()) {
        Placing& p = stack.top();
        unsigned n = p.node->getNbChild();
        double childRow = double{p.yRow} - double{rowHeight};
        if (p.next == n) {
            placeLeaves(out, p, childRow);
            stack.pop();
            continue;
        }
        const Tree::SNode* child = p.node->getChild(static_cast<int>(p.next++));
        if (child->getNbChild() == 0) continue;
        double W = p.node->weight;
        // A node whose children all weigh nothing gives each of them an equal share.
        bool weightless = W == 0;
        if (p.placed) p.start = p.end;
        p.end = weightless ? static_cast<float>(double{p.start} + double{p.width} * 1.0 / double(n))
                           : static_cast<float>(double{p.start} + double{p.width} * child->weight / W);
        double centre = (double{p.end} - double{p.start}) / 2.0f + double{p.start};
        appendEntry(out, p.xPoint, p.yPoint, centre, childRow, child->getName());
        p.placed = true;
        --p.leafCount;
        float start = p.start;
        float span = static_cast<float>(double{p.end} - double{p.start});
        open(child, static_cast<float>(childRow), start, span, static_cast<float>(centre), static_cast<float>(childRow));
    }
}

void base(RecordList<SLine>& lines, RecordSink<SButton> buttons, const Tree::SNode* root, float depth) {
    DiagramTarget out{lines, buttons};
    float rowHeight = static_cast<float>(0.8 / double{depth});
    float xPoint = static_cast<float>(double{1.8f} / 2.0f + double{-0.9f});
    arbre(out, root, -0.1f, -0.9f, 1.8f, rowHeight, xPoint, -0.1f);
}
