/*
 * Turns the visible parts of a scene into SVG text. appendSvg walks the tree twice, in the
 * treemap's order and then in the diagram's, counting nodes as it goes; when the count equals the
 * next listed record's index, that node's path and size are written with the record's shape.
 * Writer holds the output string and the picture's side, and maps scene coordinates to pixels for
 * the shapes. Document order is painting order: background, rectangles, lines, labels.
 */
#include "app/svg.h"

#include "tree/Walk.h"
#include "ui/Explore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

std::string xmlText(std::string_view text) {
    const std::string shown = displayText(text);
    std::string out;
    out.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        char c = shown[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
            if (static_cast<unsigned char>(c) == 0xEF && i + 2 < shown.size() &&
                static_cast<unsigned char>(shown[i + 1]) == 0xBF &&
                (static_cast<unsigned char>(shown[i + 2]) & 0xFE) == 0xBE) {
                out += "\xEF\xBF\xBD";
                // The loop's own step takes the third byte, so one U+FFFD replaces the whole
                // sequence.
                i += 2;
            } else {
                out += c;
            }
        }
    }
    return out;
}

namespace {

// Writes the SVG's numbers: at most three decimals, no trailing zeros.
class Writer {
public:
    Writer(std::string* out, int side) : out_(out), half_(side * 0.5), side_(side) {}

    void text(std::string_view s) { out_->append(s); }
    void number(double v) {
        char buffer[32];
        double rounded = std::round(v * 1000.0) / 1000.0;
        // -0.0004 rounds to negative zero, which compares equal to 0 and is replaced by the
        // positive one.
        if (rounded == 0) rounded = 0;  // no "-0"
        // 12.3456 ends as 12.346; 384 prints as 384.000, then loses its zeros and its point. The
        // zero loop stops at the point, so 100 keeps its own zeros.
        int n = std::snprintf(buffer, sizeof buffer, "%.3f", rounded);
        while (n > 0 && buffer[n - 1] == '0') --n;
        if (n > 0 && buffer[n - 1] == '.') --n;
        out_->append(buffer, static_cast<std::size_t>(n));
    }
    // Scene x and y (-1..1, y up) to SVG pixels (0..side, y down), as the
    // viewport maps them.
    double px(double x) const { return (x + 1.0) * half_; }
    double py(double y) const { return side_ - (y + 1.0) * half_; }
    // A one-pixel line along an axis paints the column (row) whose centre
    // lies within half a pixel of it, the one to the left (below) when it
    // runs between two (measured on llvmpipe): the centre of that pixel, so
    // that a browser's one-pixel stroke covers the very same pixels.
    double columnCentre(double x) const { return std::ceil(px(x)) - 0.5; }
    // The ceiling is taken while y still points up, so that a tie goes to the row below. With side
    // 768, y = 0 gives 768.5 - 384 = 384.5, just under the middle.
    double rowCentre(double y) const { return side_ + 0.5 - std::ceil((y + 1.0) * half_); }
    void colour(float r, float g, float b) {
        // The clamp keeps each channel to two hex digits, so the text is exactly seven characters.
        // 0.5 gives 127.5, rounded to 128, written 80.
        auto byte = [](float c) {
            long v = std::lround(double{c} * 255.0);
            return static_cast<unsigned>(std::clamp(v, 0L, 255L));
        };
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", byte(r), byte(g), byte(b));
        out_->append(buffer, 7);
    }
    // Takes pixels with left <= right and top <= bottom: width and height are plain differences.
    void rect(double left, double top, double right, double bottom, float r, float g, float b) {
        text("<rect x=\"");
        number(left);
        text("\" y=\"");
        number(top);
        text("\" width=\"");
        number(right - left);
        text("\" height=\"");
        number(bottom - top);
        text("\" fill=\"");
        colour(r, g, b);
        text("\"/>");
    }
    // A segment between scene points, as a path of one-pixel stroke.
    void segment(double x1, double y1, double x2, double y2, float r, float g, float b) {
        text("<path d=\"M");
        // Both ends get the same flags, so an upright line has one x throughout. Only the
        // coordinate across the line snaps to a pixel centre; a slanted line snaps neither.
        point(x1, y1, x1 == x2, y1 == y2);
        text("L");
        point(x2, y2, x1 == x2, y1 == y2);
        text("\" stroke=\"");
        colour(r, g, b);
        text("\"/>");
    }

private:
    void point(double x, double y, bool vertical, bool horizontal) {
        number(vertical ? columnCentre(x) : px(x));
        text(" ");
        number(horizontal ? rowCentre(y) : py(y));
    }
    std::string* out_;
    double half_;
    int side_;
};

// Opens a group that the caller closes after the shape. `names` must not be empty: its last
// element is the entry described.
void title(Writer& w, std::string_view base, const std::vector<const Tree::SNode*>& names) {
    const Tree::SNode* node = names.back();
    w.text("<g><title>");
    w.text(xmlText(joinPath(base, names)));
    w.text("\n");
    w.text(humanSize(node->weight));
    w.text(" (");
    w.text(groupedDigits(node->weight));
    w.text(" bytes)</title>");
}

void quadRecord(Writer& w, const SQuad& q, std::uint8_t parts) {
    if (parts & kQuadFill) {
        // The corners may come in either order. The larger scene y is the top, as pixel y runs
        // down.
        double left = w.px(std::min(q.x1, q.x2)), right = w.px(std::max(q.x1, q.x2));
        double top = w.py(std::max(q.y1, q.y2)), bottom = w.py(std::min(q.y1, q.y2));
        w.rect(left, top, right, bottom, q.shade / 2, q.shade, q.shade);
    }
    if (parts & kQuadEdge1) w.segment(q.x1, q.y1, q.x1, q.y2, 0, 0, 0);
    if (parts & kQuadEdge2) w.segment(q.x1, q.y2, q.x2, q.y2, 0, 0, 0);
    if (parts & kQuadEdge3) w.segment(q.x2, q.y2, q.x2, q.y1, 0, 0, 0);
    if (parts & kQuadEdge4) w.segment(q.x2, q.y1, q.x1, q.y1, 0, 0, 0);
}

void lineRecord(Writer& w, const SLine& l, std::uint8_t parts) {
    if (parts & kLineSegment) w.segment(l.x1, l.y1, l.x2, l.y2, l.shade, l.shade, l.shade);
    if (parts & kLineMark) {
        // The square is centred on the segment's second end and written after it, so it covers
        // that end.
        auto c = [](double v) { return static_cast<float>(v); };
        double left = w.px(c(l.x2 - kLineMarkHalf)), right = w.px(c(l.x2 + kLineMarkHalf));
        double top = w.py(c(l.y2 + kLineMarkHalf)), bottom = w.py(c(l.y2 - kLineMarkHalf));
        w.rect(left, top, right, bottom, 1, 0, 0);
    }
}

// The diagram's order: in each node, every child that has children, each
// followed by its own subtree, then the children without. Calls
// visit(names) for each node below `root`, `names` the chain down to it.
template <typename Visit>
void walkDiagram(const Tree::SNode* root, Visit visit) {
    // `leaves` tells which pass over the children a level is in. Under a root holding a, D (with
    // d1) and E (with e1), the visits are D, d1, E, e1, a.
    struct Level {
        const Tree::SNode* node;
        unsigned next;
        bool leaves;
    };
    std::vector<Level> stack{{root, 0, false}};
    std::vector<const Tree::SNode*> names;
    // Here `names` is one shorter than `stack`: the root has a level but no name.
    while (!stack.empty()) {
        Level& at = stack.back();
        const unsigned n = at.node->getNbChild();
        if (at.next == n) {
            if (!at.leaves) {
                at.leaves = true;
                at.next = 0;
                continue;
            }
            stack.pop_back();
            if (!names.empty()) names.pop_back();
            continue;
        }
        const Tree::SNode* child = at.node->getChild(static_cast<int>(at.next++));
        const bool inner = child->getNbChild() != 0;
        // Equal flags mean the child belongs to the other pass.
        if (inner == at.leaves) continue;
        names.push_back(child);
        if (!visit(names)) return;
        if (inner) {
            // This may move the stack's storage, so `at` must not be used after it.
            stack.push_back({child, 0, false});
        } else {
            names.pop_back();
        }
    }
}

}  // namespace

void appendSvg(const Scene& scene, const VisibleParts& parts, const Tree::SNode* root, std::string_view base, int side,
               std::string* out, const std::vector<Label>* labels) {
    Writer w(out, side);
    w.text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"");
    w.number(side);
    w.text("\" height=\"");
    w.number(side);
    w.text("\" viewBox=\"0 0 ");
    w.number(side);
    w.text(" ");
    w.number(side);
    // The paths of `segment` set no width or fill and inherit both from here.
    w.text("\" shape-rendering=\"crispEdges\" stroke-width=\"1\" fill=\"none\">\n<title>");
    w.text(xmlText(base.empty() ? std::string_view(".") : base));
    w.text("</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
    if (root != nullptr) {
        // The treemap's records, one per node in depth-first pre-order.
        std::size_t next = 0;
        std::uint32_t index = 0;
        std::vector<WalkLevel> stack;
        std::vector<const Tree::SNode*> names;
        walkBelow(root, stack, [&](const Tree::SNode* node, unsigned depth) {
            if (next == parts.quads.size()) return false;
            // Leaves the chain down to the node's parent: after a/b/c, a sibling of b at depth 2
            // keeps only a. Nodes that aren't drawn pass here too, as their descendants' paths
            // need their names.
            names.resize(depth - 1);
            names.push_back(node);
            // One cursor serves the list, so its indexes must rise: an entry out of order would
            // hold it, and nothing later would be written. With indexes 0 and 3, nodes 1 and 2
            // only advance the count, and the walk stops at node 4.
            if (parts.quads[next].index == index && index < static_cast<std::uint32_t>(scene.quadrilateres.count())) {
                title(w, base, names);
                quadRecord(w, scene.quadrilateres[index], parts.quads[next].parts);
                w.text("</g>\n");
                ++next;
            }
            ++index;
            return true;
        });
        // Lines are numbered in the diagram's order, so an entry's line and rectangle may have
        // different indexes.
        next = 0;
        index = 0;
        walkDiagram(root, [&](const std::vector<const Tree::SNode*>& chain) {
            if (next == parts.lines.size()) return false;
            if (parts.lines[next].index == index && index < static_cast<std::uint32_t>(scene.lignes.count())) {
                title(w, base, chain);
                lineRecord(w, scene.lignes[index], parts.lines[next].parts);
                w.text("</g>\n");
                ++next;
            }
            ++index;
            return true;
        });
    }
    if (labels != nullptr && !labels->empty()) {
        // Each line's box from its top, a line of the font high, as the
        // window draws it.
        w.text("<g font-family=\"DejaVu Sans\" font-size=\"11px\" dominant-baseline=\"text-before-edge\" "
               "shape-rendering=\"auto\">\n");
        for (const Label& label : *labels) {
            char ink[8];
            // The mask leaves 24 bits, so six digits always suffice and the text fits the buffer.
            std::snprintf(ink, sizeof ink, "#%06x", static_cast<unsigned>(label.ink & 0xFFFFFF));
            // Whole division: height 40 over 3 lines gives 13, so they start at y, y + 13 and y +
            // 26. The test avoids dividing by zero.
            const int lineHeight = label.lines.empty() ? 0 : label.height / static_cast<int>(label.lines.size());
            for (std::size_t i = 0; i < label.lines.size(); ++i) {
                w.text("<text x=\"");
                w.number(label.x);
                w.text("\" y=\"");
                w.number(label.y + static_cast<int>(i) * lineHeight);
                w.text("\" fill=\"");
                w.text(ink);
                w.text("\">");
                w.text(xmlText(label.lines[i]));
                w.text("</text>\n");
            }
        }
        w.text("</g>\n");
    }
    w.text("</svg>\n");
}
