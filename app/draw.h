// Drawing of the scene records with OpenGL 1.1 immediate mode, in scene
// coordinates under the identity transforms.
#pragma once

#include "scene/Scene.h"
#include "scene/Visible.h"

#include <cstdint>

// One SQuad: filled with (shade / 2, shade, shade), outlined in black.
void quad(float x1, float y1, float x2, float y2, float shade);

// One SLine: a segment of grey `shade`, with a red square of side 0.01 centred
// on its end point (x2, y2).
void ligne(float x1, float y1, float x2, float y2, float shade);

// Has the library compile its code for a quad, a ligne and a clear within a
// scissor box in the current context, drawing nothing (under a scissor box
// that lets nothing through), and waits until it has: a new context's first
// primitives cost that, which a drawer pays before its first frame rather
// than in it. (Mesa clears a scissored region by drawing it, with code of its
// own: some 4 ms to compile on llvmpipe, the first time a drawer clears its
// region.)
void compileDrawingCode();

// A way to break off a long drawing: drawing calls keepGoing(user) now and
// then (every few thousand records); when it returns false the drawing stops
// there. The function may take and answer messages meanwhile.
struct DrawBreak {
    bool (*keepGoing)(void* user) = nullptr;
    void* user = nullptr;
};

// Clears to white and draws every rectangle, then every line, of `scene` in
// list order, each record through quad and ligne. Nothing is kept. Returns
// false when `stop` broke the drawing off before the end.
bool drawSceneImmediate(const Scene& scene, const DrawBreak* stop = nullptr);

// The heights, in pixels from the bottom of a viewport `height` pixels tall,
// between which a record's drawing may touch rows: its extent (with its end
// square for a line) and two pixels of slack, for its edges and lines, which
// reach up to a pixel and a half beyond, and any rounding. Not numbers when
// the record's coordinates are not. columnsReached: the same across, in
// pixels from the left of a viewport `width` pixels wide.
struct RowReach {
    double low = 0;
    double high = 0;
};
RowReach rowsReached(const SQuad& q, int height);
RowReach rowsReached(const SLine& l, int height);
RowReach columnsReached(const SQuad& q, int width);
RowReach columnsReached(const SLine& l, int width);

// A box of blocks of a viewport's pixels: block columns [x0, x1] and block
// rows [y0, y1], counted from the block that holds the viewport's
// bottom-left pixel (empty when x0 > x1 or y0 > y1).
struct BlockBox {
    std::uint16_t x0 = 0;
    std::uint16_t x1 = 0;
    std::uint16_t y0 = 0;
    std::uint16_t y1 = 0;
};

// One region of a frame and, for every record of its parts, the blocks it
// may touch: `boxes` holds one box per record of `parts.quads`, then one per
// record of `parts.lines`.
struct PartsRegion {
    const BlockBox* boxes = nullptr;
    BlockBox region;
};

// Clears to white and draws the parts of `scene`'s records named in `parts`,
// in list order, each primitive with the vertices and colour quad and ligne
// give it (runs of one kind drawn from client arrays, the array state saved
// and given back). With `only`, only the records whose box meets its
// region are drawn: under a scissor box over that region, the very pixels of
// drawing them all. Returns false when `stop` broke the drawing off.
bool drawVisibleParts(const Scene& scene, const VisibleParts& parts, const DrawBreak* stop = nullptr,
                      const PartsRegion* only = nullptr);

// Another way to draw the parts of a scene into the current viewport, to the
// same pixels as drawVisibleParts (the clear included): several threads at
// once (DrawCrew). draw returns false when `stop` broke the drawing off, and
// `drawn` false when it could not draw at all (then drawVisibleParts does).
struct PartsDrawing {
    bool (*draw)(void* user, const Scene& scene, const VisibleParts& parts, const DrawBreak* stop, bool* drawn) =
        nullptr;
    void* user = nullptr;
};

// The finished picture of one scene, kept in a texture of the context that
// drew it, and what it was made from: the scene's serial number and record
// counts, and the viewport. Owned by the caller, one per context; starts
// empty.
struct SceneImage {
    bool valid = false;
    int viewport[4] = {0, 0, 0, 0};
    std::uint64_t serial = 0;
    int quadCount = 0;
    int lineCount = 0;
    unsigned texture = 0;  // a texture name of the context, 0 for none
    int side = 0;          // the texture is side by side texels, a power of two
};

// The parts of a scene that show (findVisibleParts), worked out ahead, off
// the drawing thread, for the scene of serial number `serial` in a viewport
// `width` by `height` pixels. Not owned.
struct PreparedParts {
    const VisibleParts* parts = nullptr;
    std::uint64_t serial = 0;
    int width = 0;
    int height = 0;
};

// The parts a scene's first frame draws in a square viewport of `side`
// pixels, owned, for the scene of serial number `serial` (none: 0). Dropped
// once the frame has kept its image.
struct PreparedFrame {
    VisibleParts parts;
    std::uint64_t serial = 0;
    int side = 0;
    PreparedParts view() const { return PreparedParts{&parts, serial, side, side}; }
};

// The frame of the loop: the same picture as drawSceneImmediate, pixel for
// pixel, into the back buffer of the current context. The first frame draws
// the parts of the records that show (findVisibleParts; every record when the
// context's state is not the default one those rules assume) and keeps the
// finished image in `image`; later frames clear to
// white and draw that image back over the viewport, so their cost doesn't
// grow with the number of records. Any GL state touched for this is put back
// before it returns. The image is drawn anew when it was made from another
// scene (another serial number or other counts) or another viewport. Without
// a current context nothing is drawn or kept. `prepared`, when it is for this
// scene and viewport, spares working the visible parts out again; `drawing`,
// when given, draws them. Returns
// false when `stop` broke the drawing of the records off: the back buffer
// then holds part of the picture and nothing is kept.
bool drawScene(const Scene& scene, SceneImage& image, const DrawBreak* stop = nullptr,
               const PreparedParts* prepared = nullptr, const PartsDrawing* drawing = nullptr);

// Clears the back buffer of the current context to the white of an empty
// frame. Unlike a first drawn frame, which has the OpenGL library compile its
// code for a good while, a clear costs it next to nothing.
void clearToWhite();

// Drops the kept picture, so that the next drawScene draws the records again;
// the texture stays, to be filled again. For code that changes records in
// place.
void forgetSceneImage(SceneImage& image);

// Deletes the texture of `image` and empties it; with the context that made
// it current, before that context goes.
void releaseSceneImage(SceneImage& image);

// Frames of a small scene (a rectangle and a line) drawn and dropped in the
// current context: the library compiles its code for a scene's frames on the
// first of them (the records drawn from arrays, the picture kept); with
// `frames` 2, the second shows the kept picture again, which compiles that
// too.
void warmUpDrawing(int frames);

// Sets the viewport of the current context to the picture, `side` by `side`
// pixels, at the top-left corner of a drawing area `windowHeight` pixels tall
// (OpenGL counts rows from the bottom). The kept image follows the viewport.
void placePicture(int side, int windowHeight);
