// Node-link diagram of a subtree, one row per level.
//
// Every expression is evaluated in double precision; a value is rounded to
// single precision only where it is stored: the running span end, the leaf
// base, a leaf's x, a record field or an argument of a call. The constants 0.8
// and 0.1 are double.
#include "scene/Layouts.h"
#include "scene/Scene.h"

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

void arbre(DiagramTarget& out, const Tree::SNode* node, float yRow, float xLeft, float width, float rowHeight,
           float xPoint, float yPoint) {
    unsigned n = node->getNbChild();
    if (n == 0) return;
    double W = node->weight;
    // A node whose children all weigh nothing gives each of them an equal share.
    bool weightless = W == 0;
    double childRow = double{yRow} - double{rowHeight};
    std::uint32_t leafCount = n;
    bool placed = false;
    float start = xLeft;
    float end = xLeft;
    for (unsigned i = 0; i < n; ++i) {
        const Tree::SNode* child = node->getChild(static_cast<int>(i));
        if (child->getNbChild() == 0) continue;
        if (placed) start = end;
        end = weightless ? static_cast<float>(double{start} + double{width} * 1.0 / double(n))
                         : static_cast<float>(double{start} + double{width} * child->weight / W);
        double centre = (double{end} - double{start}) / 2.0f + double{start};
        appendEntry(out, xPoint, yPoint, centre, childRow, child->getName());
        placed = true;
        --leafCount;
        arbre(out, child, static_cast<float>(childRow), start, static_cast<float>(double{end} - double{start}),
              rowHeight, static_cast<float>(centre), static_cast<float>(childRow));
    }
    float leafBase = placed ? static_cast<float>((double{end} - double{start}) / 2.0f + double{start}) : xLeft;
    float x = leafBase;
    for (unsigned i = 0; i < n; ++i) {
        const Tree::SNode* child = node->getChild(static_cast<int>(i));
        if (child->getNbChild() != 0) continue;
        double step = (double{xLeft} + double{width} - double{leafBase}) / double(leafCount);
        x = static_cast<float>(double{x} + step);
        appendEntry(out, xPoint, yPoint, x, childRow, child->getName());
    }
}

void base(RecordList<SLine>& lines, RecordSink<SButton> buttons, const Tree::SNode* root, float depth) {
    DiagramTarget out{lines, buttons};
    float rowHeight = static_cast<float>(0.8 / double{depth});
    float xPoint = static_cast<float>(double{1.8f} / 2.0f + double{-0.9f});
    arbre(out, root, -0.1f, -0.9f, 1.8f, rowHeight, xPoint, -0.1f);
}
