// Slice-and-dice treemap of a subtree in the unit square.
//
// Every expression is evaluated in double precision; a value is rounded to
// single precision only where it is stored: a slice end, a shade, a record.
#include "scene/Layouts.h"
#include "scene/Scene.h"
#include "scene/WalkStack.h"
#include "tree/Tree.h"

Division openDivision(const Tree::SNode* node, float x1, float y1, float x2, float y2, int orientation, int level) {
    float s = orientation == 0 ? x1 : y1;
    return Division{node, x1, y1, x2, y2, orientation, level, 0, node->getNbChild(), s, s};
}

SQuad divideNext(Division& d, const Tree::SNode* child, float depth) {
    unsigned n = d.node->getNbChild();
    double W = d.node->weight;
    double L = d.orientation == 0 ? double{d.x2} - double{d.x1} : double{d.y2} - double{d.y1};
    // A node whose children all weigh nothing still shows them: equal slices.
    bool weightless = W == 0;
    // The shade depends only on the parent's depth.
    float shade = static_cast<float>(1.0 - double(d.level) / double{depth});
    unsigned i = d.next++;
    if (i != 0) d.s = d.e;
    float s = d.s;
    float e = weightless ? static_cast<float>(double{s} + L * 1.0 / double(n))
                         : static_cast<float>(double{s} + L * child->weight / W);
    d.e = e;
    float left = d.orientation == 0 ? s : d.x1;
    float bottom = d.orientation == 0 ? d.y1 : s;
    float right = d.orientation == 0 ? e : d.x2;
    float top = d.orientation == 0 ? d.y2 : e;
    return SQuad{left, bottom, right, top, shade};
}

Division openChild(const Division& d, const Tree::SNode* child, const SQuad& quad) {
    return openDivision(child, quad.x1, quad.y1, quad.x2, quad.y2, 1 - d.orientation, d.level + 1);
}

void putTreemapEntry(TreemapTarget& out, const SQuad& quad, const Tree::SNode* child) {
    out.quads.put(quad);
    if (out.buttons.discards()) return;
    SButton button{};
    button.xmin = quad.x1;
    button.xmax = quad.x2;
    button.ymin = quad.y1;
    button.ymax = quad.y2;
    copyButtonName(button.name, child->getName());
    out.buttons.put(button);
}

// Each child's subtree is divided as soon as the child is placed, before its
// next sibling, as a recursion would; the nodes on the way down are kept in a
// list of their own rather than on the thread stack.
void divide(TreemapTarget& out, const Division& from) {
    if (from.next >= from.stop) return;
    WalkStack<Division, 64> stack;
    stack.push(from);
    while (!stack.empty()) {
        Division& d = stack.top();
        if (d.next == d.stop) {
            stack.pop();
            continue;
        }
        const Tree::SNode* c = d.node->getChild(static_cast<int>(d.next));
        SQuad quad = divideNext(d, c, out.depth);
        putTreemapEntry(out, quad, c);
        if (c->getNbChild() != 0) stack.push(openChild(d, c, quad));
    }
}

void parcours(TreemapTarget& out, const Tree::SNode* node, float x1, float y1, float x2, float y2, int orientation,
              int level) {
    divide(out, openDivision(node, x1, y1, x2, y2, orientation, level));
}

void treemap(RecordSink<SQuad> quads, RecordSink<SButton> buttons, const Tree::SNode* root, float depth) {
    TreemapTarget out{quads, buttons, depth};
    parcours(out, root, 0, 0, 1, 1, 0, 0);
}
