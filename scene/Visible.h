// Which parts of a scene's drawing show in the finished picture.
//
// Drawing a scene record by record paints each pixel many times over: most of
// a large tree's records are smaller than a pixel and lie under later ones.
// The last primitive that touches a pixel alone decides its colour (no
// blending, no depth test), so a primitive can be left out when every pixel it
// could touch is certainly painted again by a later one. findVisibleParts
// walks the primitives from the last drawn to the first, keeping a mask of the
// pixels later primitives certainly paint, and keeps a primitive only when
// some pixel it might touch is outside that mask. Drawing the kept primitives
// in their order gives the very picture of drawing them all: every pixel's
// last writer is kept, and no kept primitive touches a pixel that no primitive
// touched.
//
// A second walk, forward over the kept primitives in drawing order, keeps for
// each pixel the colour it certainly has in the framebuffer drawn so far (the
// exact floats given to glColor3f), or none known, and leaves out a primitive
// when every pixel it might touch is either certainly painted later or
// already certainly of its colour: black outlines over black, mostly. A
// pixel's last writer is then left out only when the pixel already had its
// colour, and nothing after it paints the pixel. What the walk knows follows
// what is drawn: a primitive left out changes nothing; one drawn gives its
// colour to the pixels it certainly paints, and makes unknown those it might
// touch that had another colour.
//
// The pixel rules are OpenGL's for filled polygons (a pixel is painted when
// its centre is inside) and for one-pixel lines (the diamond-exit rule, and
// Mesa llvmpipe's parallelogram form of it), taken with a margin of 1/128
// pixel on every side so that snapping to 1/256 of a pixel and float rounding
// never matter:
//  - a pixel a primitive *might* touch: for a fill, its centre is inside the
//    rectangle grown by the margin; for a segment, its centre lies within
//    0.5 + margin of the segment along the minor axis (measured on the line
//    through the segment) and within 0.5 + margin of the segment's extent
//    along the major axis. Segments within a whisker of 45 degrees or shorter
//    than a pixel, whose major axis rounding may decide either way, count
//    with both footprints;
//  - a pixel a primitive *certainly* paints: for a fill, its centre is inside
//    the rectangle shrunk by the margin; for a segment (not near 45 degrees),
//    its centre is within 0.5 - margin along the minor axis and at least
//    0.5 + margin inside both ends along the major axis; and the pixel whose
//    diamond (|dx| + |dy| < 1/2 about the centre) holds the segment's start
//    while its end lies outside it;
//  - a segment that starts and ends inside one diamond paints nothing. These
//    two diamond rules hold only for points clear of the diamond's edge and
//    of the two lines through the centre (a point that snaps onto those
//    lines is decided by the fill rule; measured on llvmpipe);
//  - rectangle edges: an edge drawn later with the very same end points
//    paints the very same pixels; edges on one line drawn the same way, each
//    starting exactly where another ends, paint together every pixel the
//    rules give the segment over their union, between its ends.
// A primitive that might touch a pixel outside the viewport is always kept
// and counts as painting nothing certain: clipping is left out of the rules.
// The tests in tests/draw draw both ways with the real libGL and compare
// every pixel.
#pragma once

#include "scene/Scene.h"

#include <cstdint>
#include <vector>

// The parts one record draws, in drawing order: a rectangle's fill, then its
// four edges (x1,y1)-(x1,y2), (x1,y2)-(x2,y2), (x2,y2)-(x2,y1), (x2,y1)-(x1,y1);
// a line's segment, then the square on its end point.
enum VisiblePart : std::uint8_t {
    kQuadFill = 1,
    kQuadEdge1 = 2,
    kQuadEdge2 = 4,
    kQuadEdge3 = 8,
    kQuadEdge4 = 16,
    kQuadAll = 31,
    kLineSegment = 1,
    kLineMark = 2,
    kLineAll = 3,
};

// One record with the parts of it that are drawn (never none).
struct VisibleRecord {
    std::uint32_t index;
    std::uint8_t parts;
};

// The records of a scene to draw, in list order, and how many primitives they
// come to.
struct VisibleParts {
    std::vector<VisibleRecord> quads;
    std::vector<VisibleRecord> lines;
    std::size_t primitives = 0;
    // How many primitives the walk back keeps: some pixel they might touch is
    // not certainly painted by a later one. Of these, the walk forward leaves
    // out those that find every such pixel already of their colour.
    std::size_t uncovered = 0;
};

// The half side of the square marking a line's end point, in scene units.
constexpr double kLineMarkHalf = 0.005;

// The parts of `scene`'s records that can change a pixel of a `width` by
// `height` viewport showing scene coordinates -1..1 on both axes, drawn
// rectangles first, then lines, each in list order. `threads` is how many
// threads may share the work (at least one is used).
VisibleParts findVisibleParts(const Scene& scene, int width, int height, unsigned threads = 1);
