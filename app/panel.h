// The information panel: lines of text in a box at the top left of the
// picture, inside its upper-left quarter, which the picture leaves empty.
#pragma once

#include "ui/Explore.h"

#include <cstdint>
#include <vector>

struct TextFont;

// The panel's font, its lines and the pixels they were drawn into. Starts
// hidden, with no font: the font is opened the first time lines are set.
struct Panel {
    bool info = false;  // the facts of the root and of the entry pointed at
    bool help = false;  // the keys and buttons, in place of the facts
    bool shown() const { return info || help; }

    TextFont* font = nullptr;
    bool fontTried = false;
    std::vector<PanelLine> lines;
    // The box, rows bottom first as glDrawPixels takes them, RGBA.
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

// The most the box may take, in pixels: the quarter less a margin each side.
inline constexpr int kPanelMargin = 6;
inline constexpr int kPanelMaxSide = 384 - 2 * kPanelMargin;

// Sets the lines and draws them into the panel's pixels when they differ
// from the lines it holds; returns whether anything changed. The first call
// opens the font; without one (one line "arbo: ..." on stderr, once) the
// panel stays empty and is never drawn.
bool setPanelLines(Panel& panel, std::vector<PanelLine> lines);

// Draws the box over the picture in the current viewport, its top-left
// corner kPanelMargin pixels from the viewport's; nothing when the panel is
// hidden or empty. Every GL state it touches is put back.
void drawPanel(const Panel& panel);

// Draws `width` x `height` RGBA pixels, rows bottom first, with their
// top-left corner `left` pixels right of the current viewport's left edge and
// `top` pixels below its top, as they are: no blending, test or transfer.
// Every GL state it touches is put back.
void drawPixelBox(int left, int top, int width, int height, const std::uint8_t* pixels);

// Closes the font and empties the panel (it stays shown or hidden).
void releasePanel(Panel& panel);
