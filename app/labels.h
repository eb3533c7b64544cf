// Names written in the picture (--labels, the key l): each treemap rectangle
// large enough for its name in a legible size shows it, with its size below
// when that fits too; each diagram box with room beside it shows its name.
// A label stays inside its rectangle (in the treemap) or inside the diagram's
// half (beside its box), never covers another label or another diagram box,
// and is drawn dark on a light fill, light on a dark one. Runs on the
// window's thread with its GL context current.
#pragma once

#include "scene/Scene.h"
#include "tree/Tree.h"

#include <cstdint>
#include <string>
#include <vector>

struct TextFont;

// One label: its box in window pixels (top-left corner, rows counted down
// from the picture's top) and its text.
struct Label {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<std::string> lines;  // valid UTF-8, one or two
    bool treemap = true;             // false: beside a diagram box
    std::size_t button = 0;          // the entry's button in the scene
    std::uint32_t ink = 0;           // 0xRRGGBB: dark on a light picture, light on a dark one
};

// The labels of the scene shown, made once per scene (by its serial) and
// kept: their boxes, and the pixels each box shows, text over the picture,
// rows bottom first as glDrawPixels takes them. Starts hidden, with no font:
// the font is opened the first time labels are made.
struct Labels {
    bool shown = false;
    TextFont* font = nullptr;
    bool fontTried = false;
    std::uint64_t serial = 0;  // the scene they were made for; 0: none
    std::vector<Label> placed;
    std::vector<std::vector<std::uint8_t>> pixels;  // one box per label, RGBA
};

// How wide a text is at least with the labels' font, told without shaping it
// (which costs a few microseconds a name, and most names of a large diagram
// are too wide for the room beside their box): its printable ASCII
// characters' widths, each measured alone, less what kerning and overhangs
// can take off between two neighbours, at most kPairSlack pixels a pair for
// the font at the labels' size; other characters count as nothing.
class WidthFloor {
public:
    static constexpr int kPairSlack = 2;
    // Measures the characters with `font` (null: every width 0).
    explicit WidthFloor(const TextFont* font);
    // At most TextWidth(font, text) for UTF-8 `text`.
    int of(const std::string& text) const;

private:
    static constexpr int kFirst = 0x20;
    static constexpr int kLast = 0x7E;
    int widths_[kLast - kFirst + 1] = {};
};

// The side of the picture, in pixels, that labels are placed in.
inline constexpr int kLabelPictureSide = 768;

// Where the labels of `scene` go, laid out from `root` (the treemap's records
// and buttons are the nodes below it in depth-first pre-order, the diagram's
// lines and buttons follow the same nodes in the diagram's order), measured
// with `font` (null: none fit), over `picture`, the scene as drawn:
// kLabelPictureSide square, RGBA, rows top first (a diagram label goes only
// where it is white). Pure: no GL. Treemap labels come first, in the
// treemap's order, then the diagram's.
std::vector<Label> placeLabels(const Scene& scene, const Tree::SNode* root, const TextFont* font,
                               const std::uint8_t* picture);

// The labels of `scene`, laid out from `root`, over the frame drawn in the
// current context's viewport (kLabelPictureSide square), placed as
// drawLabels places them, with the panel's font; none without the font (one
// line "arbo: ..." on stderr) or for a viewport of another size.
std::vector<Label> frameLabels(const Scene& scene, const Tree::SNode* root);

// When shown, draws the labels of `scene` laid out from `root` over the
// picture in the current viewport (kLabelPictureSide square), making them
// first when they were made for another scene: then the picture is read back
// from the frame just drawn, so call it after the picture and before
// anything drawn over it (the panel). Every GL state it touches
// is put back. Without a font (one line "arbo: ..." on stderr, once) nothing
// is drawn.
void drawLabels(Labels& labels, const Scene& scene, const Tree::SNode* root);

// The labels are to be made again for the next frame (the scene changed in
// place, or they were hidden).
void forgetLabels(Labels& labels);

// Closes the font and drops the labels (they stay shown or hidden).
void releaseLabels(Labels& labels);
