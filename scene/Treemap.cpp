// Slice-and-dice treemap of a subtree in the unit square.
//
// Every expression is evaluated in double precision; a value is rounded to
// single precision only where it is stored: a slice end, a shade, a record.
#include "scene/Layouts.h"
#include "scene/Scene.h"
#include "tree/Tree.h"

void parcours(TreemapTarget& out, const Tree::SNode* node, float x1, float y1, float x2, float y2, int orientation,
              int level) {
    unsigned n = node->getNbChild();
    if (n == 0) return;
    double W = node->weight;
    float s = orientation == 0 ? x1 : y1;
    double L = orientation == 0 ? double{x2} - double{x1} : double{y2} - double{y1};
    // A node whose children all weigh nothing still shows them: equal slices.
    bool weightless = W == 0;
    // The shade depends only on the parent's depth.
    float shade = static_cast<float>(1.0 - double(level) / double{out.depth});
    float e = s;
    for (unsigned i = 0; i < n; ++i) {
        const Tree::SNode* c = node->getChild(static_cast<int>(i));
        if (i != 0) s = e;
        e = weightless ? static_cast<float>(double{s} + L * 1.0 / double(n))
                       : static_cast<float>(double{s} + L * c->weight / W);
        float left = orientation == 0 ? s : x1;
        float bottom = orientation == 0 ? y1 : s;
        float right = orientation == 0 ? e : x2;
        float top = orientation == 0 ? y2 : e;
        out.quads.append(SQuad{left, bottom, right, top, shade});
        SButton button{};
        button.xmin = left;
        button.xmax = right;
        button.ymin = bottom;
        button.ymax = top;
        copyButtonName(button.name, c->getName());
        out.buttons.put(button);
        parcours(out, c, left, bottom, right, top, 1 - orientation, level + 1);
    }
}

void treemap(RecordList<SQuad>& quads, RecordSink<SButton> buttons, const Tree::SNode* root, float depth) {
    TreemapTarget out{quads, buttons, depth};
    parcours(out, root, 0, 0, 1, 1, 0, 0);
}
