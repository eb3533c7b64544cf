// Slice-and-dice treemap of a subtree in the unit square.
//
// Every expression is evaluated in double precision; a value is rounded to
// single precision only where it is stored: a slice end, a shade, a record.
#include "scene/Layouts.h"
#include "scene/Scene.h"
#include "scene/WalkStack.h"
#include "tree/Tree.h"

namespace {

// One node being divided: its rectangle, its cut, and where the division of
// its children has come to.
struct Division {
    const Tree::SNode* node;
    float x1, y1, x2, y2;
    int orientation;
    int level;
    unsigned next;  // the next child to place
    float s;        // the current child's slice start
    float e;        // the previous child's slice end
};

}  // namespace

// Each child's subtree is divided as soon as the child is placed, before its
// next sibling, as a recursion would; the nodes on the way down are kept in a
// list of their own rather than on the thread stack.
void parcours(TreemapTarget& out, const Tree::SNode* node, float x1, float y1, float x2, float y2, int orientation,
              int level) {
    if (node->getNbChild() == 0) return;
    WalkStack<Division, 64> stack;
    auto open = [&stack](const Tree::SNode* n, float a1, float b1, float a2, float b2, int o, int lv) {
        float s = o == 0 ? a1 : b1;
        stack.push(Division{n, a1, b1, a2, b2, o, lv, 0, s, s});
    };
    open(node, x1, y1, x2, y2, orientation, level);
    while (!stack.empty()) {
        Division& d = stack.top();
        unsigned n = d.node->getNbChild();
        if (d.next == n) {
            stack.pop();
            continue;
        }
        double W = d.node->weight;
        double L = d.orientation == 0 ? double{d.x2} - double{d.x1} : double{d.y2} - double{d.y1};
        // A node whose children all weigh nothing still shows them: equal slices.
        bool weightless = W == 0;
        // The shade depends only on the parent's depth.
        float shade = static_cast<float>(1.0 - double(d.level) / double{out.depth});
        unsigned i = d.next++;
        const Tree::SNode* c = d.node->getChild(static_cast<int>(i));
        if (i != 0) d.s = d.e;
        float s = d.s;
        float e = weightless ? static_cast<float>(double{s} + L * 1.0 / double(n))
                             : static_cast<float>(double{s} + L * c->weight / W);
        d.e = e;
        float left = d.orientation == 0 ? s : d.x1;
        float bottom = d.orientation == 0 ? d.y1 : s;
        float right = d.orientation == 0 ? e : d.x2;
        float top = d.orientation == 0 ? d.y2 : e;
        out.quads.append(SQuad{left, bottom, right, top, shade});
        SButton button{};
        button.xmin = left;
        button.xmax = right;
        button.ymin = bottom;
        button.ymax = top;
        copyButtonName(button.name, c->getName());
        out.buttons.put(button);
        if (c->getNbChild() != 0) open(c, left, bottom, right, top, 1 - d.orientation, d.level + 1);
    }
}

void treemap(RecordList<SQuad>& quads, RecordSink<SButton> buttons, const Tree::SNode* root, float depth) {
    TreemapTarget out{quads, buttons, depth};
    parcours(out, root, 0, 0, 1, 1, 0, 0);
}
