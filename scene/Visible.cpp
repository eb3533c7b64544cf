#include "scene/Visible.h"

#include "scene/Crew.h"
#include "platform/memory.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// How far, in pixels, a pixel centre must be from any boundary the rules
// draw for the answer to hold whatever the rounding: vertex positions are
// snapped to 1/256 of a pixel and computed in float (under 1/10,000 of a
// pixel at these sizes).
constexpr double kMargin = 1.0 / 128;

// Coordinates are clamped to this many pixels beyond the viewport before any
// conversion to int; anything that far out escapes the viewport anyway.
constexpr double kFar = 1 << 20;

// The helpers below run several times for every primitive in every cell it
// meets: they are kept inline and free of branches.
#define ARBO_INLINE [[gnu::always_inline]] inline

// Not a number goes to -kFar. The processor's max and min take the second
// operand for not a number, just as the comparisons below: said that way, the
// compiler made two branches of them.
ARBO_INLINE double clampFar(double v) {
#if defined(__SSE2__)
    __m128d m = _mm_max_sd(_mm_set_sd(v), _mm_set_sd(-kFar));
    return _mm_cvtsd_f64(_mm_min_sd(m, _mm_set_sd(kFar)));
#else
    v = -kFar < v ? v : -kFar;
    return kFar < v ? kFar : v;
#endif
}

// A clamped value plus this is rounded to an integer within 1 of it (the
// nearest, in the default rounding), which is then the low 32 bits of the sum
// in two's complement, and the sum less this is that integer, exactly.
constexpr double kRounder = 6755399441055744.0;  // 1.5 * 2^52

// That integer for a clamped value, as an int into `near` and as a double,
// returned.
ARBO_INLINE double nearestOf(double v, int& near) {
    double sum = v + kRounder;
    std::uint64_t bits;
    std::memcpy(&bits, &sum, sizeof bits);
    near = static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    return sum - kRounder;
}

// floor and ceil of a clamped value, as ints: the library's are calls, and
// a conversion to int and back takes about twice as long as the rounding
// above, on the path to most of the walks' decisions. The rounding needs
// sums rounded to double, not kept wider.
#if FLT_EVAL_METHOD == 0
ARBO_INLINE int floorOf(double v) {
    v = clampFar(v);
    int near;
    double r = nearestOf(v, near);
    return near - (r > v);
}
ARBO_INLINE int ceilOf(double v) {
    v = clampFar(v);
    int near;
    double r = nearestOf(v, near);
    return near + (r < v);
}
#else
ARBO_INLINE int floorOf(double v) {
    v = clampFar(v);
    int i = static_cast<int>(v);
    return i - (v < i);
}
ARBO_INLINE int ceilOf(double v) {
    v = clampFar(v);
    int i = static_cast<int>(v);
    return i + (v > i);
}
#endif

// Pixel i has its centre at i + 0.5.
ARBO_INLINE int firstCentreAtOrAbove(double a) { return ceilOf(a - 0.5); }
ARBO_INLINE int lastCentreAtOrBelow(double b) { return floorOf(b - 0.5); }
ARBO_INLINE int firstCentreAbove(double a) { return floorOf(a - 0.5) + 1; }
ARBO_INLINE int lastCentreBelow(double b) { return ceilOf(b - 0.5) - 1; }

// An inclusive range of pixels on both axes.
struct Box {
    int x0, x1, y0, y1;
    bool empty() const { return x0 > x1 || y0 > y1; }
};

// Pixels whose centres lie in [a, b] along each axis, or in (a, b) for `open`.
ARBO_INLINE Box centresIn(double xa, double xb, double ya, double yb) {
    return {firstCentreAtOrAbove(xa), lastCentreAtOrBelow(xb), firstCentreAtOrAbove(ya), lastCentreAtOrBelow(yb)};
}
ARBO_INLINE Box centresStrictlyIn(double xa, double xb, double ya, double yb) {
    return {firstCentreAbove(xa), lastCentreBelow(xb), firstCentreAbove(ya), lastCentreBelow(yb)};
}

// Cells are bands of 8 rows cut into blocks of at most 192 columns: a cell's
// walker owns its mask and slots, so cells go to threads whole; the lines into
// one row of a node-link diagram alone take most of the records of the bands
// above it.
constexpr int kBandRows = 8;
constexpr int kCellColumns = 192;

// A block of pixels a walk looks at: rows [rowFirst, rowLast] by columns
// [colFirst, colLast], rowFirst a multiple of kBandRows, colFirst of 8.
struct Cell {
    int rowFirst, rowLast, colFirst, colLast;
};

// The pixels of a cell certainly painted by primitives drawn after the one at
// hand, kept in tiles of 8 by 8 pixels (bit (y % 8) * 8 + x % 8 of a 64-bit
// word, counted from the cell's corner), so that a row span or a column span
// costs one word per 8 pixels. A cell is one band high: one row of tiles.
class Mask {
public:
    static_assert(kBandRows == 8 && kCellColumns % 8 == 0, "a cell is one row of whole tiles");

    // `lastSure`, when given, is an array of the viewport's pixels, `width` to
    // a row, that receives for each pixel as it is first set the step then
    // current (see step), 0 for the cell's pixels until then.
    void start(Cell c, int width, std::uint32_t* lastSure = nullptr) {
        cell_ = c;
        width_ = width;
        tilesAcross_ = (c.colLast - c.colFirst + 8) / 8;
        tiles_.assign(static_cast<std::size_t>(tilesAcross_), 0);
        lastSure_ = lastSure;
        if (lastSure == nullptr) return;
        std::size_t across = static_cast<std::size_t>(c.colLast - c.colFirst + 1);
        for (int y = c.rowFirst; y <= c.rowLast; ++y)
            std::fill_n(lastSure + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c.colFirst),
                        across, 0u);
    }

    // The number of the primitive at hand, for the pixels it sets.
    void step(std::uint32_t n) { step_ = n; }

    const Cell& cell() const { return cell_; }
    int rowFirst() const { return cell_.rowFirst; }
    int rowLast() const { return cell_.rowLast; }

    // Every pixel of `b` (inside the cell, not empty) is set.
    ARBO_INLINE bool covered(Box b) const {
        std::uint64_t rows = rowsOf(b.y0, b.y1);
        int x0 = b.x0 - cell_.colFirst, x1 = b.x1 - cell_.colFirst;
        int t0 = x0 >> 3, t1 = x1 >> 3;
        const std::uint64_t* t = tiles_.data();
        if (t0 == t1) {
            std::uint64_t bits = rows & columnsOf(x0 & 7, x1 & 7);
            return (t[t0] & bits) == bits;
        }
        std::uint64_t bits = rows & columnsOf(x0 & 7, 7);
        if ((t[t0] & bits) != bits) return false;
        for (int k = t0 + 1; k < t1; ++k)
            if ((t[k] & rows) != rows) return false;
        bits = rows & columnsOf(0, x1 & 7);
        return (t[t1] & bits) == bits;
    }
    // Sets every pixel of `b` (inside the cell, not empty).
    void cover(Box b) {
        std::uint64_t rows = rowsOf(b.y0, b.y1);
        int x0 = b.x0 - cell_.colFirst, x1 = b.x1 - cell_.colFirst;
        int t0 = x0 >> 3, t1 = x1 >> 3;
        for (int k = t0; k <= t1; ++k) {
            std::uint64_t bits = rows & columnsOf(k == t0 ? x0 & 7 : 0, k == t1 ? x1 & 7 : 7);
            if (lastSure_ != nullptr) noteFresh(k, bits & ~tiles_[static_cast<std::size_t>(k)]);
            tiles_[static_cast<std::size_t>(k)] |= bits;
        }
    }
    void coverPixel(int x, int y) { cover(Box{x, x, y, y}); }
    // Clears every pixel of `b` (inside the cell, not empty).
    void uncover(Box b) {
        std::uint64_t rows = rowsOf(b.y0, b.y1);
        int x0 = b.x0 - cell_.colFirst, x1 = b.x1 - cell_.colFirst;
        int t0 = x0 >> 3, t1 = x1 >> 3;
        for (int k = t0; k <= t1; ++k)
            tiles_[static_cast<std::size_t>(k)] &= ~(rows & columnsOf(k == t0 ? x0 & 7 : 0, k == t1 ? x1 & 7 : 7));
    }
    // Some pixel of `b` (inside the cell, not empty) is set.
    bool anySet(Box b) const {
        std::uint64_t rows = rowsOf(b.y0, b.y1);
        int x0 = b.x0 - cell_.colFirst, x1 = b.x1 - cell_.colFirst;
        int t0 = x0 >> 3, t1 = x1 >> 3;
        std::uint64_t any = 0;
        for (int k = t0; k <= t1; ++k)
            any |= tiles_[static_cast<std::size_t>(k)] & rows & columnsOf(k == t0 ? x0 & 7 : 0, k == t1 ? x1 & 7 : 7);
        return any != 0;
    }
    // Every pixel of `bits` (as in a tile) of tile `k`, counted from the
    // cell's first column, is set.
    bool coveredInTile(int k, std::uint64_t bits) const { return (tiles_[static_cast<std::size_t>(k)] & bits) == bits; }

private:
    // The bits of rows y0..y1 (of the viewport), and of columns c0..c1 of a
    // tile (0 to 7).
    ARBO_INLINE std::uint64_t rowsOf(int y0, int y1) const {
        int r0 = y0 - cell_.rowFirst, r1 = y1 - cell_.rowFirst;
        return (~std::uint64_t{0} >> (8 * (7 - r1))) & (~std::uint64_t{0} << (8 * r0));
    }
    ARBO_INLINE static std::uint64_t columnsOf(int c0, int c1) {
        return ((std::uint64_t{2} << c1) - (std::uint64_t{1} << c0)) * 0x0101010101010101ull;
    }

    // Writes the step into lastSure_ for the pixels `fresh` of tile `k`.
    void noteFresh(int k, std::uint64_t fresh) {
        for (; fresh != 0; fresh &= fresh - 1) {
            int bit = __builtin_ctzll(fresh);
            int x = cell_.colFirst + k * 8 + (bit & 7), y = cell_.rowFirst + (bit >> 3);
            lastSure_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] = step_;
        }
    }

    Cell cell_{0, -1, 0, -1};
    int width_ = 0;
    int tilesAcross_ = 0;
    std::vector<std::uint64_t> tiles_;
    std::uint32_t* lastSure_ = nullptr;
    std::uint32_t step_ = 0;
};

std::uint32_t bitsOf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
float floatOf(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// What is known of the axis-aligned edges already walked (drawn later), by
// the pixel of one of their points: the last edge starting there, and the
// runs starting and ending there. A run is a chain of edges on one line, drawn
// the same way, each starting exactly where the one before it ends. A slot
// written over only loses what it knew; every answer is checked against the
// exact coordinates, never taken from the pixel alone.
struct EdgeSlot {
    std::uint32_t line = 0;  // bits of the fixed coordinate
    std::uint32_t here = 0;  // bits of the point of this slot
    std::uint32_t other = 0; // bits of the other end (of the edge, or of the run)
    std::uint8_t way = 0;    // 0 empty; 1 drawn towards greater coordinates, 2 towards smaller
    std::uint16_t cell = 0;  // the walker's count of cells when written: older slots are empty
};

// Walks primitives from the last drawn to the first over one cell of the
// viewport, answering for each whether it may change a pixel of the cell; then
// forward over the same cell.
class Walker {
public:
    Walker(int width, int height) : width_(width), height_(height), halfWidth_(width * 0.5), halfHeight_(height * 0.5) {}

    // Starts over on the pixels of `c`: nothing covered, nothing known of
    // any edge. `lastSure`, when given, is an array of the viewport's pixels
    // that receives for each pixel of the cell the step (see step) of the
    // last primitive certainly painting it, 0 for none. The memory of the
    // last cell is used again.
    void startCell(Cell c, std::uint32_t* lastSure = nullptr) {
        mask_.start(c, width_, lastSure);
        // The slots span the viewport's width whatever the cell's columns, so
        // that edges ending off the cell don't share slots; a slot of an
        // earlier cell counts as empty.
        std::size_t slots = static_cast<std::size_t>(width_) * static_cast<std::size_t>(c.rowLast - c.rowFirst + 3);
        if (++cellCount_ == 0 || edges_[0].size() < slots) {
            cellCount_ = 1;
            for (int axis = 0; axis < 2; ++axis) {
                edges_[axis].assign(slots, EdgeSlot{});
                runStarts_[axis].assign(slots, EdgeSlot{});
                runEnds_[axis].assign(slots, EdgeSlot{});
            }
        }
    }

    // The number of the primitive at hand in drawing order over the cell,
    // from 1: what the pixels it certainly paints note in lastSure.
    void step(std::uint32_t n) { mask_.step(n); }

    double px(float x) const { return (double{x} + 1.0) * halfWidth_; }
    double py(float y) const { return (double{y} + 1.0) * halfHeight_; }

    // A filled axis-aligned rectangle with corners (xa, ya), (xb, yb) in pixels.
    bool fill(double xa, double ya, double xb, double yb) {
        if (!(std::isfinite(xa) && std::isfinite(ya) && std::isfinite(xb) && std::isfinite(yb))) return true;
        double x0 = std::min(xa, xb), x1 = std::max(xa, xb), y0 = std::min(ya, yb), y1 = std::max(ya, yb);
        // Off the viewport, kept if it touches any pixel at all; else as box().
        Box might;
        if (!centresInCell(x0 - kMargin, x1 + kMargin, y0 - kMargin, y1 + kMargin, might))
            return !centresIn(x0 - kMargin, x1 + kMargin, y0 - kMargin, y1 + kMargin).empty();
        if (might.empty() || mask_.covered(might)) return false;
        Box sure = inCell(centresStrictlyIn(x0 + kMargin, x1 - kMargin, y0 + kMargin, y1 - kMargin));
        if (!sure.empty()) mask_.cover(sure);
        return true;
    }

    // centresIn(xa, xb, ya, yb) cut to the cell into `in`, or false when that
    // box reaches off the viewport (escapes). Each bound is converted only
    // when the cell's does not decide it; the comparisons are exact.
    ARBO_INLINE bool centresInCell(double xa, double xb, double ya, double yb, Box& in) const {
        double left = xa - 0.5, right = xb - 0.5, top = ya - 0.5, bottom = yb - 0.5;
        if (!(left > -1) || !(top > -1) || right >= width_ || bottom >= height_) return false;
        const Cell& c = mask_.cell();
        in.x0 = left <= c.colFirst ? c.colFirst : ceilOf(left);
        in.x1 = right >= c.colLast ? c.colLast : floorOf(right);
        in.y0 = top <= c.rowFirst ? c.rowFirst : ceilOf(top);
        in.y1 = bottom >= c.rowLast ? c.rowLast : floorOf(bottom);
        return true;
    }

    // False only when pixels from row y0 to row y1 (in pixels, y0 <= y1) lie
    // inside the viewport's rows and, with every reach, outside the cell's:
    // a primitive there can neither show in the cell nor leave the viewport.
    bool mayMeetCell(double y0, double y1) const {
        if (!(y0 >= 1 && y1 <= height_ - 1)) return true;
        return y1 + 1 >= mask_.rowFirst() && y0 - 1 <= mask_.rowLast() + 1;
    }

    // Whether every pixel any part of the rectangle record `q` might touch
    // (its fill and its edges, each within reach) is covered in the cell.
    bool hiddenRectangle(const SQuad& q) const {
        double x1 = px(q.x1), y1 = py(q.y1), x2 = px(q.x2), y2 = py(q.y2);
        if (!(std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2))) return false;
        Box all;
        if (!centresInCell(std::min(x1, x2) - kReach, std::max(x1, x2) + kReach, std::min(y1, y2) - kReach,
                           std::max(y1, y2) + kReach, all))
            return false;
        return all.empty() || mask_.covered(all);
    }

    // A rectangle's edge in scene coordinates: along x at height `fixed`
    // (axis 0) or along y at abscissa `fixed` (axis 1), from `from` to `to`.
    bool edge(int axis, float fixed, float from, float to) {
        double f = axis == 0 ? py(fixed) : px(fixed);
        double a = axis == 0 ? px(from) : py(from), b = axis == 0 ? px(to) : py(to);
        if (!(std::isfinite(f) && std::isfinite(a) && std::isfinite(b))) return true;
        double lo = std::min(a, b), hi = std::max(a, b);
        Box might = along(axis, lo - kReach, hi + kReach, f - kReach, f + kReach, true);
        if (escapes(might)) return true;
        if (from == to) return box(might, Box{1, 0, 1, 0});

        std::uint32_t line = bitsOf(fixed), fromBits = bitsOf(from), toBits = bitsOf(to);
        std::uint8_t way = to > from ? 1 : 2;
        auto same = [&](const EdgeSlot& s, std::uint32_t here) {
            return s.cell == cellCount_ && s.way == way && s.line == line && s.here == here;
        };
        // The slots of the points of this edge's line, the part of the fixed
        // coordinate worked out once.
        std::size_t fixedPart = axis == 0 ? rowSlots(f) : static_cast<std::size_t>(columnSlot(f));
        auto slotAt = [&](double at) {
            return axis == 0 ? fixedPart + static_cast<std::size_t>(columnSlot(at)) : rowSlots(at) + fixedPart;
        };
        std::size_t slotA = slotAt(a), slotB = slotAt(b);
        // The very same edge drawn later paints the very same pixels.
        EdgeSlot& twin = edges_[axis][slotA];
        if (same(twin, fromBits) && twin.other == toBits) return false;

        Box inside = inCell(might);
        // Mostly covered: the diamonds are looked at only when not.
        bool hidden = inside.empty() || mask_.covered(inside) ||
                      (axis == 0 ? withinOneDiamond(a, f, b, f) : withinOneDiamond(f, a, f, b));
        // The run this edge joins: one drawn later that starts where it ends,
        // one that ends where it starts.
        std::uint32_t runFrom = fromBits, runTo = toBits;
        const EdgeSlot& ahead = runStarts_[axis][slotB];
        if (same(ahead, toBits)) runTo = ahead.other;
        const EdgeSlot& behind = runEnds_[axis][slotA];
        if (same(behind, fromBits)) runFrom = behind.other;
        double runA = runFrom == fromBits ? a : axis == 0 ? px(floatOf(runFrom)) : py(floatOf(runFrom));
        double runB = runTo == toBits ? b : axis == 0 ? px(floatOf(runTo)) : py(floatOf(runTo));
        if (!hidden) {
            // Along the run, between its ends, the edges between them paint
            // every pixel whose centre is close enough to the line; near this
            // edge, that is new.
            double from0 = std::max(std::min(runA, runB) + kReach, lo - kReach);
            double to0 = std::min(std::max(runA, runB) - kReach, hi + kReach);
            Box sure = along(axis, from0, to0, f - kHalf, f + kHalf, false);
            sure = inCell(sure);
            if (!sure.empty()) mask_.cover(sure);
            if (axis == 0) coverStart(a, f, b, f);
            else coverStart(f, a, f, b);
        }
        runStarts_[axis][runFrom == fromBits ? slotA : slotAt(runA)] = {line, runFrom, runTo, way, cellCount_};
        runEnds_[axis][runTo == toBits ? slotB : slotAt(runB)] = {line, runTo, runFrom, way, cellCount_};
        twin = {line, fromBits, toBits, way, cellCount_};
        return !hidden;
    }

    // A one-pixel segment from (xa, ya) to (xb, yb) in pixels.
    // What a segment from (xa, ya) to (xb, yb) in pixels is whatever the
    // cell: one the rules don't decide (not a number, or reaching off the
    // viewport), kept wherever it is seen; one that paints nothing; or one
    // to look at in each cell it meets.
    enum SegmentKind : std::uint8_t { kSegmentWalked, kSegmentKept, kSegmentEmpty };
    SegmentKind segmentKind(double xa, double ya, double xb, double yb) const {
        if (!(std::isfinite(xa) && std::isfinite(ya) && std::isfinite(xb) && std::isfinite(yb))) return kSegmentKept;
        if (withinOneDiamond(xa, ya, xb, yb)) return kSegmentEmpty;
        double adx = std::fabs(xb - xa), ady = std::fabs(yb - ya);
        double x0 = std::min(xa, xb), x1 = std::max(xa, xb), y0 = std::min(ya, yb), y1 = std::max(ya, yb);
        if (adx == 0 || ady == 0) {
            Box might = centresIn(x0 - kReach, x1 + kReach, y0 - kReach, y1 + kReach);
            if (might.empty()) return kSegmentEmpty;
            return escapes(might) ? kSegmentKept : kSegmentWalked;
        }
        double spread = spreadOf(adx, ady);
        return escapes(centresIn(x0 - spread, x1 + spread, y0 - spread, y1 + spread)) ? kSegmentKept : kSegmentWalked;
    }

    // A one-pixel segment from (xa, ya) to (xb, yb) in pixels, of kind `kind`
    // (segmentKind).
    bool segment(double xa, double ya, double xb, double yb, SegmentKind kind) {
        if (kind != kSegmentWalked) return kind == kSegmentKept;
        double adx = std::fabs(xb - xa), ady = std::fabs(yb - ya);
        if (adx == 0 || ady == 0) {
            // Along an axis: a box each way.
            double x0 = std::min(xa, xb), x1 = std::max(xa, xb), y0 = std::min(ya, yb), y1 = std::max(ya, yb);
            Box might = centresIn(x0 - kReach, x1 + kReach, y0 - kReach, y1 + kReach);
            Box sure = adx == 0 ? along(1, y0 + kReach, y1 - kReach, x0 - kHalf, x0 + kHalf, false)
                                : along(0, x0 + kReach, x1 - kReach, y0 - kHalf, y0 + kHalf, false);
            return box(might, sure);
        }
        bool near45 = nearDiagonal(adx, ady);
        bool xMajor = adx >= ady;
        if (hiddenInCell(xa, ya, xb, yb, spreadOf(adx, ady))) return false;
        bool untouched = true;
        if (xMajor || near45) untouched = untouched && walkMajor(xa, ya, xb, yb, false);
        if (!xMajor || near45) untouched = untouched && walkMajor(xa, ya, xb, yb, true);
        if (untouched) return false;
        if (!near45) paintMajor(xa, ya, xb, yb, !xMajor);
        coverStart(xa, ya, xb, yb);
        return true;
    }
    bool segment(double xa, double ya, double xb, double yb) {
        return segment(xa, ya, xb, yb, segmentKind(xa, ya, xb, yb));
    }

    // Within a whisker of 45 degrees, or shorter than a pixel, rounding may
    // make either axis the major one: both footprints count.
    static bool nearDiagonal(double adx, double ady) {
        return std::fabs(adx - ady) <= 0.01 * std::max(adx, ady) || std::max(adx, ady) < 1;
    }
    // Along the minor axis the footprint strays at most twice the reach from
    // the segment (the line runs on by up to the reach past each end); near
    // 45 degrees, either axis may be the major one, which adds up to a pixel.
    static double spreadOf(double adx, double ady) { return 2 * kReach + (nearDiagonal(adx, ady) ? 1 : 0); }

    // The walk forward, over the same cell, once the backward walks of every
    // cell are done. It keeps the colour each pixel of the cell certainly has
    // in the framebuffer drawn so far, or kUnknown, and with the backward
    // walk's lastSure finds the primitives that change no pixel's final
    // colour: those whose every pixel it might touch is either certainly
    // painted later or certainly of its colour already. A pixel's last painter
    // L in the full drawing is kept by the backward walk; if the forward walk
    // leaves it out, the pixel already had L's colour and nothing after L
    // paints it, so the pixel still ends with it.
    //
    // The pixels a primitive might touch and those it certainly paints are
    // the backward walk's, taken for the primitive alone (no run of edges).
    // One call of footFill, footEdge or footSegment, then one of forward.
    //
    // The pixels whose colour may be known have their bit set in `known_`
    // (every pixel given a colour since it was last made unknown as a box):
    // a primitive the rules don't decide, which makes a whole box unknown, is
    // then mostly over pixels already unknown and costs a few words.
    void startForward(Cell c, const std::uint32_t* lastSure) {
        mask_.start(c, width_);
        known_.start(c, width_);
        lastSure_ = lastSure;
        colours_.assign(static_cast<std::size_t>(c.colLast - c.colFirst + 1) * static_cast<std::size_t>(c.rowLast - c.rowFirst + 1),
                        kUnknown);
    }

    void footFill(double xa, double ya, double xb, double yb) {
        startFoot();
        if (!(std::isfinite(xa) && std::isfinite(ya) && std::isfinite(xb) && std::isfinite(yb))) return unsure();
        double x0 = std::min(xa, xb), x1 = std::max(xa, xb), y0 = std::min(ya, yb), y1 = std::max(ya, yb);
        Box might = centresIn(x0 - kMargin, x1 + kMargin, y0 - kMargin, y1 + kMargin);
        if (might.empty()) return;
        if (escapes(might)) return unsure(x0, y0, x1, y1);
        addMight(might);
        addSure(centresStrictlyIn(x0 + kMargin, x1 - kMargin, y0 + kMargin, y1 - kMargin));
    }

    void footEdge(int axis, float fixed, float from, float to) {
        startFoot();
        double f = axis == 0 ? py(fixed) : px(fixed);
        double a = axis == 0 ? px(from) : py(from), b = axis == 0 ? px(to) : py(to);
        if (!(std::isfinite(f) && std::isfinite(a) && std::isfinite(b))) return unsure();
        double lo = std::min(a, b), hi = std::max(a, b);
        Box might = along(axis, lo - kReach, hi + kReach, f - kReach, f + kReach, true);
        if (escapes(might)) return axis == 0 ? unsure(lo, f, hi, f) : unsure(f, lo, f, hi);
        if (from != to && (axis == 0 ? withinOneDiamond(a, f, b, f) : withinOneDiamond(f, a, f, b))) return;
        addMight(might);
        if (from == to) return;
        addSure(along(axis, lo + kReach, hi - kReach, f - kHalf, f + kHalf, false));
        if (axis == 0) addStart(a, f, b, f);
        else addStart(f, a, f, b);
    }

    void footSegment(double xa, double ya, double xb, double yb) {
        startFoot();
        if (!(std::isfinite(xa) && std::isfinite(ya) && std::isfinite(xb) && std::isfinite(yb))) return unsure();
        if (withinOneDiamond(xa, ya, xb, yb)) return;
        double adx = std::fabs(xb - xa), ady = std::fabs(yb - ya);
        double x0 = std::min(xa, xb), x1 = std::max(xa, xb), y0 = std::min(ya, yb), y1 = std::max(ya, yb);
        if (adx == 0 || ady == 0) {
            Box might = centresIn(x0 - kReach, x1 + kReach, y0 - kReach, y1 + kReach);
            if (might.empty()) return;
            if (escapes(might)) return unsure(x0, y0, x1, y1);
            addMight(might);
            addSure(adx == 0 ? along(1, y0 + kReach, y1 - kReach, x0 - kHalf, x0 + kHalf, false)
                             : along(0, x0 + kReach, x1 - kReach, y0 - kHalf, y0 + kHalf, false));
            return;
        }
        bool near45 = nearDiagonal(adx, ady);
        double spread = spreadOf(adx, ady);
        if (escapes(centresIn(x0 - spread, x1 + spread, y0 - spread, y1 + spread)))
            return unsure(x0 - spread, y0 - spread, x1 + spread, y1 + spread);
        // A segment the cell lists for its box may pass the cell by: then none
        // of the pixels below (the start's among them) is in it.
        Box reach;
        if (reachInCell(xa, ya, xb, yb, spread, reach) && reach.empty()) return;
        bool xMajor = adx >= ady;
        auto might = [this](Box b) {
            addMight(b);
            return true;
        };
        if (xMajor || near45) forRows(xa, ya, xb, yb, false, kReach, kReach, true, might);
        if (!xMajor || near45) forRows(xa, ya, xb, yb, true, kReach, kReach, true, might);
        if (!near45)
            forRows(xa, ya, xb, yb, !xMajor, -kReach, kHalf, false, [this](Box b) {
                addSure(b);
                return true;
            });
        addStart(xa, ya, xb, yb);
    }

    // With the primitive of the last foot call, of colour `colour`, number
    // `step` in the cell's drawing order and kept by this cell's backward
    // walk when `keptHere`: whether this cell needs it drawn. The colours
    // are brought up to date for either answer of the other cells: the
    // pixels it might touch keep their colour only if it is `colour`, and,
    // when this cell needs it (so it is drawn), those it certainly paints
    // take `colour`.
    bool forward(std::uint64_t colour, std::uint32_t step, bool keptHere) {
        if (unsure_) {
            if (!outer_.empty() && known_.anySet(outer_)) {
                forPixels(outer_, [this](std::size_t i, std::size_t) { colours_[i] = kUnknown; });
                known_.uncover(outer_);
            }
            return keptHere;
        }
        bool needed = false;
        if (keptHere) {
            for (const Box& b : might_) {
                forPixels(b, [&](std::size_t i, std::size_t at) {
                    if (lastSure_[at] <= step && (colours_[i] != colour || colour == kUnknown)) needed = true;
                });
                if (needed) break;
            }
        }
        for (const Box& b : might_)
            forPixels(b, [&](std::size_t i, std::size_t) {
                if (colours_[i] != colour) colours_[i] = kUnknown;
            });
        if (needed)
            for (const Box& b : sure_) {
                forPixels(b, [&](std::size_t i, std::size_t) { colours_[i] = colour; });
                known_.cover(b);
            }
        return needed;
    }

    static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

private:
    static constexpr double kReach = 0.5 + kMargin;
    static constexpr double kHalf = 0.5 - kMargin;

    void startFoot() {
        might_.clear();
        sure_.clear();
        unsure_ = false;
    }
    // Boxes of pixels, cut to the cell.
    void addMight(Box b) {
        b = inCell(b);
        if (!b.empty()) might_.push_back(b);
    }
    void addSure(Box b) {
        b = inCell(b);
        if (!b.empty()) sure_.push_back(b);
    }
    // The pixel coverStart would cover.
    void addStart(double x, double y, double xEnd, double yEnd) {
        double cx = floorOf(x) + 0.5, cy = floorOf(y) + 0.5;
        if (!clearInside(x, y, cx, cy) || !clearOutside(xEnd, yEnd, cx, cy)) return;
        int col = static_cast<int>(cx), row = static_cast<int>(cy);
        addSure(Box{col, col, row, row});
    }
    // The rules don't decide (not a number, or reaching off the viewport): the
    // primitive may touch any pixel of the cell, or, given its extent in
    // pixels, any within two pixels of it.
    void unsure() {
        unsure_ = true;
        const Cell& c = mask_.cell();
        outer_ = Box{c.colFirst, c.colLast, c.rowFirst, c.rowLast};
    }
    void unsure(double x0, double y0, double x1, double y1) {
        unsure_ = true;
        outer_ = inCell(centresIn(x0 - 2, x1 + 2, y0 - 2, y1 + 2));
    }
    // Calls f(i, at) for each pixel of `b`, i its index in the cell's
    // colours, `at` in the viewport's.
    template <class F>
    void forPixels(Box b, F f) const {
        if (b.empty()) return;
        const Cell& c = mask_.cell();
        std::size_t across = static_cast<std::size_t>(c.colLast - c.colFirst + 1);
        for (int y = b.y0; y <= b.y1; ++y) {
            std::size_t row = static_cast<std::size_t>(y - c.rowFirst) * across;
            std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
            for (int x = b.x0; x <= b.x1; ++x)
                f(row + static_cast<std::size_t>(x - c.colFirst), at + static_cast<std::size_t>(x));
        }
    }

    // Pixels whose centres lie within [a0, a1] along `axis` and within
    // [b0, b1] across it, or strictly within (b0, b1) when not `closed`.
    static Box along(int axis, double a0, double a1, double b0, double b1, bool closed) {
        int f0 = firstCentreAtOrAbove(a0), f1 = lastCentreAtOrBelow(a1);
        int c0 = closed ? firstCentreAtOrAbove(b0) : firstCentreAbove(b0);
        int c1 = closed ? lastCentreAtOrBelow(b1) : lastCentreBelow(b1);
        return axis == 0 ? Box{f0, f1, c0, c1} : Box{c0, c1, f0, f1};
    }

    // The slot of the pixel holding a point (x, y) in pixels is
    // rowSlots(y) + columnSlot(x); rows outside the band share the band's
    // first and last rows.
    int columnSlot(double x) const { return std::clamp(floorOf(x), 0, width_ - 1); }
    std::size_t rowSlots(double y) const {
        int row = std::clamp(floorOf(y), mask_.rowFirst() - 1, mask_.rowLast() + 1);
        return static_cast<std::size_t>(row - mask_.rowFirst() + 1) * static_cast<std::size_t>(width_);
    }

    // The diamond of a pixel: the points with |dx| + |dy| < 1/2 about its
    // centre. A segment that starts inside one and ends outside it leaves it,
    // and so paints that pixel; one that starts and ends inside the same one
    // paints nothing. Both hold for points clear of the diamond's edge and of
    // the two lines through the centre: a point within 1/512 of such a line
    // snaps onto it, where the fill rule decides (measured on llvmpipe: a
    // segment ending just past the centre paints the pixel).
    static bool clearInside(double x, double y, double cx, double cy) {
        double dx = std::fabs(x - cx), dy = std::fabs(y - cy);
        return dx + dy < 0.5 - kMargin && dx > kMargin && dy > kMargin;
    }
    static bool clearOutside(double x, double y, double cx, double cy) {
        double dx = std::fabs(x - cx), dy = std::fabs(y - cy);
        return dx + dy > 0.5 + kMargin && dx > kMargin && dy > kMargin;
    }
    static bool withinOneDiamond(double xa, double ya, double xb, double yb) {
        double cx = floorOf(xa) + 0.5, cy = floorOf(ya) + 0.5;
        return clearInside(xa, ya, cx, cy) && clearInside(xb, yb, cx, cy);
    }
    void coverStart(double x, double y, double xEnd, double yEnd) {
        double cx = floorOf(x) + 0.5, cy = floorOf(y) + 0.5;
        if (!clearInside(x, y, cx, cy) || !clearOutside(xEnd, yEnd, cx, cy)) return;
        int col = static_cast<int>(cx), row = static_cast<int>(cy);
        const Cell& c = mask_.cell();
        if (col < c.colFirst || col > c.colLast || row < c.rowFirst || row > c.rowLast) return;
        mask_.coverPixel(col, row);
    }

    bool escapes(Box b) const { return b.x0 < 0 || b.y0 < 0 || b.x1 >= width_ || b.y1 >= height_; }

    // The part of `b` in the cell.
    Box inCell(Box b) const {
        const Cell& c = mask_.cell();
        b.y0 = std::max(b.y0, c.rowFirst);
        b.y1 = std::min(b.y1, c.rowLast);
        b.x0 = std::max(b.x0, c.colFirst);
        b.x1 = std::min(b.x1, c.colLast);
        return b;
    }

    bool box(Box might, Box sure) {
        if (might.empty()) return false;
        if (escapes(might)) return true;
        might = inCell(might);
        if (might.empty() || mask_.covered(might)) return false;
        sure = inCell(sure);
        if (!sure.empty()) mask_.cover(sure);
        return true;
    }

    // True when the box, within the cell, of everything the segment might
    // touch there (reachInCell) is covered.
    bool hiddenInCell(double xa, double ya, double xb, double yb, double spread) const {
        Box in;
        return reachInCell(xa, ya, xb, yb, spread, in) && (in.empty() || mask_.covered(in));
    }

    // The box, within the cell, of everything the segment might touch there
    // (its extent on each axis, grown by `spread`, cut to the band's rows and,
    // along x, to where the line crosses them) into `in`, empty when nothing
    // is in reach; false when the box reaches off the viewport. The walks
    // along the rows reach less far: they find nothing outside it.
    bool reachInCell(double xa, double ya, double xb, double yb, double spread, Box& in) const {
        // centresIn(x0 - spread, x1 + spread, ymin - spread, ymax + spread)
        // cut to the cell, each bound converted only when the cell's does not
        // decide it.
        const Cell& c = mask_.cell();
        double top = (std::min(ya, yb) - spread) - 0.5, bottom = (std::max(ya, yb) + spread) - 0.5;
        in.y0 = top <= c.rowFirst ? c.rowFirst : ceilOf(top);
        in.y1 = bottom >= c.rowLast ? c.rowLast : floorOf(bottom);
        if (in.y0 > in.y1) {
            in.x0 = 0, in.x1 = -1;
            return true;
        }
        double x0 = std::min(xa, xb), x1 = std::max(xa, xb);
        double lo = mask_.rowFirst() - spread, hi = mask_.rowLast() + 1 + spread;
        if (ya != yb) {
            // x where the line is at the band's lower and upper bounds, with
            // one division: its rounding is far inside the spread.
            double run = (xb - xa) / (yb - ya);
            double ta = xa + (lo - ya) * run, tb = xa + (hi - ya) * run;
            x0 = std::max(x0, std::min(ta, tb));
            x1 = std::min(x1, std::max(ta, tb));
        }
        double left = (x0 - spread) - 0.5, right = (x1 + spread) - 0.5;
        if (!(left > -1) || right >= width_) return false;
        in.x0 = left <= c.colFirst ? c.colFirst : ceilOf(left);
        in.x1 = right >= c.colLast ? c.colLast : floorOf(right);
        return true;
    }

    // True when every pixel of the cell the segment might touch, taken with
    // x as the major axis (or y for `swapped`), is covered.
    bool walkMajor(double xa, double ya, double xb, double yb, bool swapped) const {
        if (swapped) return walkMajorY(xa, ya, xb, yb);
        bool all = true;
        forRows(xa, ya, xb, yb, swapped, kReach, kReach, true, [&](Box b) {
            b = inCell(b);
            all = b.empty() || mask_.covered(b);
            return all;
        });
        return all;
    }

    // walkMajor with y as the major axis: forRows(swapped, kReach, kReach,
    // closed) over the rows of the cell, the columns cut to the cell first.
    // A line's column is clamped to two pixels beyond the cell's columns
    // before it is converted, which changes no answer.
    bool walkMajorY(double xa, double ya, double xb, double yb) const {
        const Cell& c = mask_.cell();
        double y0 = std::min(ya, yb) - kReach, y1 = std::max(ya, yb) + kReach;
        int rowLo = std::max(c.rowFirst, firstCentreAtOrAbove(y0));
        int rowHi = std::min(c.rowLast, lastCentreAtOrBelow(y1));
        int colLo = std::max(c.colFirst, firstCentreAtOrAbove(std::min(xa, xb) - 2 * kReach));
        int colHi = std::min(c.colLast, lastCentreAtOrBelow(std::max(xa, xb) + 2 * kReach));
        if (rowLo > rowHi || colLo > colHi) return true;
        double slope = (xb - xa) / (yb - ya);
        double below = colLo - 2, beyond = colHi + 2;
        // Every row's columns at once, the same operations on two rows at a
        // time where the processor has them.
        int firsts[kBandRows], lasts[kBandRows];
#if defined(__SSE2__)
        {
            __m128d vxa = _mm_set1_pd(xa), vya = _mm_set1_pd(ya), vslope = _mm_set1_pd(slope);
            __m128d vbelow = _mm_set1_pd(below), vbeyond = _mm_set1_pd(beyond);
            __m128d vreach = _mm_set1_pd(kReach), vhalf = _mm_set1_pd(0.5);
            for (int i = 0; i < kBandRows; i += 2) {
                __m128d r = _mm_add_pd(_mm_cvtepi32_pd(_mm_set_epi32(0, 0, c.rowFirst + i + 1, c.rowFirst + i)), vhalf);
                __m128d line = _mm_add_pd(vxa, _mm_mul_pd(_mm_sub_pd(r, vya), vslope));
                line = _mm_min_pd(_mm_max_pd(line, vbelow), vbeyond);
                __m128d lo = _mm_sub_pd(_mm_sub_pd(line, vreach), vhalf), hi = _mm_sub_pd(_mm_add_pd(line, vreach), vhalf);
                __m128i f = _mm_cvttpd_epi32(lo), t = _mm_cvttpd_epi32(hi);
                __m128i up = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpgt_pd(lo, _mm_cvtepi32_pd(f))), _MM_SHUFFLE(3, 1, 2, 0));
                __m128i down = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmplt_pd(hi, _mm_cvtepi32_pd(t))), _MM_SHUFFLE(3, 1, 2, 0));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(&firsts[i]), _mm_sub_epi32(f, up));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(&lasts[i]), _mm_add_epi32(t, down));
            }
        }
#else
        for (int i = 0; i < kBandRows; ++i) {
            double line = xa + (c.rowFirst + i + 0.5 - ya) * slope;
            line = line > below ? line : below;
            line = line < beyond ? line : beyond;
            double lo = (line - kReach) - 0.5, hi = (line + kReach) - 0.5;
            int f = static_cast<int>(lo), t = static_cast<int>(hi);
            firsts[i] = f + (lo > f);
            lasts[i] = t - (hi < t);
        }
#endif
        auto span = [&](int r, int& from, int& to) {
            from = std::max(firsts[r - c.rowFirst], colLo);
            to = std::min(lasts[r - c.rowFirst], colHi);
        };
        // Columns within two tiles, as steep segments mostly are: the rows'
        // pixels are gathered into the two tiles' bits, tested once.
        int first = (colLo - c.colFirst) & ~7;
        if (colHi - c.colFirst - first < 16) {
            std::uint64_t low = 0, high = 0;
            for (int r = rowLo; r <= rowHi; ++r) {
                int from, to;
                span(r, from, to);
                if (from > to) continue;
                std::uint64_t bits = (std::uint64_t{2} << (to - c.colFirst - first)) - (std::uint64_t{1} << (from - c.colFirst - first));
                int shift = 8 * (r - c.rowFirst);
                low |= (bits & 0xff) << shift;
                high |= (bits >> 8) << shift;
            }
            return mask_.coveredInTile(first >> 3, low) && (high == 0 || mask_.coveredInTile((first >> 3) + 1, high));
        }
        for (int r = rowLo; r <= rowHi; ++r) {
            int from, to;
            span(r, from, to);
            if (from <= to && !mask_.covered(Box{from, to, r, r})) return false;
        }
        return true;
    }

    void paintMajor(double xa, double ya, double xb, double yb, bool swapped) {
        forRows(xa, ya, xb, yb, swapped, -kReach, kHalf, false, [&](Box b) {
            b = inCell(b);
            if (!b.empty()) mask_.cover(b);
            return true;
        });
    }

    // For each row of the cell, calls f with the pixels of that row whose
    // centres lie within `reach` of the segment's extent along the major axis
    // (x, or y for `swapped`; inside it by -reach when negative) and within
    // `half` of the line through the segment along the minor axis (strictly
    // unless `closed`), while f returns true.
    template <class F>
    void forRows(double xa, double ya, double xb, double yb, bool swapped, double reach, double half, bool closed,
                 F f) const {
        auto first = [closed](double v) { return closed ? firstCentreAtOrAbove(v) : firstCentreAbove(v); };
        auto last = [closed](double v) { return closed ? lastCentreAtOrBelow(v) : lastCentreBelow(v); };
        int rowLo = mask_.rowFirst(), rowHi = mask_.rowLast();
        if (!swapped) {
            // x major: each row meets one run of columns.
            double x0 = std::min(xa, xb) - reach, x1 = std::max(xa, xb) + reach;
            int c0 = firstCentreAtOrAbove(x0), c1 = lastCentreAtOrBelow(x1);
            if (c0 > c1) return;
            double slope = (yb - ya) / (xb - xa);
            double yLo = std::min(ya + (x0 - xa) * slope, ya + (x1 - xa) * slope) - half;
            double yHi = std::max(ya + (x0 - xa) * slope, ya + (x1 - xa) * slope) + half;
            rowLo = std::max({rowLo, firstCentreAtOrAbove(yLo) - 1, firstCentreAtOrAbove(std::min(ya, yb) - 2 * kReach)});
            rowHi = std::min({rowHi, lastCentreAtOrBelow(yHi) + 1, lastCentreAtOrBelow(std::max(ya, yb) + 2 * kReach)});
            for (int r = rowLo; r <= rowHi; ++r) {
                double cy = r + 0.5;
                int from = c0, to = c1;
                if (slope == 0) {
                    if (!(closed ? std::fabs(ya - cy) <= half : std::fabs(ya - cy) < half)) continue;
                } else {
                    double ta = xa + (cy - half - ya) / slope, tb = xa + (cy + half - ya) / slope;
                    if (ta > tb) std::swap(ta, tb);
                    from = std::max(from, first(ta));
                    to = std::min(to, last(tb));
                }
                if (from <= to && !f(Box{from, to, r, r})) return;
            }
        } else {
            // y major: each row of the segment's extent meets a few columns.
            double y0 = std::min(ya, yb) - reach, y1 = std::max(ya, yb) + reach;
            rowLo = std::max(rowLo, firstCentreAtOrAbove(y0));
            rowHi = std::min(rowHi, lastCentreAtOrBelow(y1));
            double slope = (xb - xa) / (yb - ya);
            // Taken as y major, a segment that is in fact steeper along x
            // would run far off its extent; none that llvmpipe draws y major
            // leaves the segment's box grown by twice the reach.
            int colLo = firstCentreAtOrAbove(std::min(xa, xb) - 2 * kReach);
            int colHi = lastCentreAtOrBelow(std::max(xa, xb) + 2 * kReach);
            for (int r = rowLo; r <= rowHi; ++r) {
                double line = xa + (r + 0.5 - ya) * slope;
                int from = std::max(colLo, first(line - half)), to = std::min(colHi, last(line + half));
                if (from <= to && !f(Box{from, to, r, r})) return;
            }
        }
    }

    int width_;
    int height_;
    double halfWidth_;
    double halfHeight_;
    Mask mask_;
    std::uint16_t cellCount_ = 0;
    const std::uint32_t* lastSure_ = nullptr;
    std::vector<std::uint64_t> colours_;
    Mask known_;
    std::vector<Box> might_, sure_;
    bool unsure_ = false;
    Box outer_{1, 0, 1, 0};
    std::vector<EdgeSlot> edges_[2];
    std::vector<EdgeSlot> runStarts_[2];
    std::vector<EdgeSlot> runEnds_[2];
};

// The extent, with the reach of every part, of what a record's drawing can
// meet, along y (rows) or x (columns), in pixels.
struct Span {
    double lo, hi;
};
Span spanOf(float a, float b, double half) { return {(std::min(a, b) + 1.0) * half, (std::max(a, b) + 1.0) * half}; }
Span spanOf(float from, float to, double mark, double half) {
    double lo = std::min(double{from}, double{to} - mark), hi = std::max(double{from}, to + mark);
    return {(lo + 1.0) * half, (hi + 1.0) * half};
}

// An array of `count` values for one search, left unset: a large one (the
// cell lists of a large scene take tens of megabytes) straight from the
// system, in large pages where it has them, rather than from the C heap in
// small ones, each faulted in by the walks and given back one by one
// afterwards (3 ms of a picture of 1,000,000 entries, on the thread that
// waits for it).
template <class T>
class Scratch {
public:
    Scratch() = default;
    explicit Scratch(std::size_t count) : bytes_(count * sizeof(T)) {
        if (bytes_ >= kMapped) {
            data_ = static_cast<T*>(MapMemory(bytes_));
            if (data_ == nullptr) throw std::bad_alloc();
        } else {
            data_ = new T[count];
        }
    }
    ~Scratch() { drop(); }
    Scratch(Scratch&& other) noexcept : data_(other.data_), bytes_(other.bytes_) { other.data_ = nullptr; }
    Scratch& operator=(Scratch&& other) noexcept {
        if (this != &other) {
            drop();
            data_ = other.data_;
            bytes_ = other.bytes_;
            other.data_ = nullptr;
        }
        return *this;
    }
    T* get() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    static constexpr std::size_t kMapped = std::size_t{2} << 20;  // a large page
    void drop() {
        if (data_ == nullptr) return;
        if (bytes_ >= kMapped) UnmapMemory(data_, bytes_);
        else delete[] data_;
        data_ = nullptr;
    }
    T* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// The records each cell meets, in drawing order: rectangles as their index,
// lines as the rectangle count plus theirs.
struct Bands {
    int count = 0;  // cells
    int across = 0;  // cells to a band
    std::vector<std::uint32_t> starts;  // count + 1 offsets into `records`
    Scratch<std::uint32_t> records;  // every one written by binRecords
    std::vector<int> order;  // the cells, those with the most records first
    std::vector<std::uint8_t> segmentKinds;  // of each line's segment (Walker::segmentKind)

    Cell cell(int k, int width, int height) const {
        int band = k / across, block = k % across;
        return {band * kBandRows, std::min(height, (band + 1) * kBandRows) - 1, block * kCellColumns,
                std::min(width, (block + 1) * kCellColumns) - 1};
    }
};

// Runs tasks 0 to count - 1 on the crew's threads (task(k, worker) as
// Crew::run), or a single one on the calling thread, worker 0, without waking
// the others: small scenes have many such steps.
template <class Task>
void runTasks(Crew& crew, std::size_t count, Task task) {
    if (count == 1) return task(0, 0u);
    crew.run(count, [&task](std::size_t k, unsigned worker) { task(k, worker); });
}

// Bins the records on the crew's threads, each task taking one stretch of
// them, in order: every cell's list is the stretches' lists one after the
// other.
Bands binRecords(const Scene& scene, int width, int height, Crew& crew) {
    Bands b;
    int bandCount = (height + kBandRows - 1) / kBandRows;
    b.across = (width + kCellColumns - 1) / kCellColumns;
    b.count = bandCount * b.across;
    double halfHeight = height * 0.5, halfWidth = width * 0.5;
    // Slack on each side covers every reach and the rounding: a rectangle's
    // parts reach half a pixel and a margin past it, a segment's twice that
    // and a pixel more near 45 degrees.
    auto range = []<int step>(Span r, double slack, int size, std::integral_constant<int, step>, int& first, int& last) {
        double lo = std::clamp(r.lo - slack, 0.0, double(size - 1)), hi = std::clamp(r.hi + slack, 0.0, double(size - 1));
        if (!(lo <= hi)) lo = 0, hi = size - 1;  // not a number: every cell
        first = static_cast<int>(lo) / step;
        last = static_cast<int>(hi) / step;
    };
    constexpr std::integral_constant<int, kBandRows> rows;
    constexpr std::integral_constant<int, kCellColumns> columns;
    std::size_t nq = static_cast<std::size_t>(scene.quadrilateres.count());
    std::size_t total = nq + static_cast<std::size_t>(scene.lignes.count());
    // The cells of each record as the first pass finds them, for the second:
    // rows of cells r0..r1 and columns c0..c1 in 11, 11, 5 and 5 bits, when
    // the viewport's cells fit; kFindAgain for a line whose cells are found
    // band by band, again.
    bool packed = bandCount <= 2048 && b.across <= 32;
    constexpr std::uint32_t kFindAgain = 31u << 22;  // columns 31..0: no box
    Scratch<std::uint32_t> found = packed ? Scratch<std::uint32_t>(total) : Scratch<std::uint32_t>();
    auto box = [&](std::uint32_t id, int r0, int r1, int c0, int c1, auto& visit) {
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) visit(id, static_cast<std::size_t>(r * b.across + c));
    };
    // A line's cells: within its box, in each band, only the columns its
    // reach can meet there. A long sloped line crosses each band in a few
    // columns while its box spans the viewport: the lines fanning out from a
    // large directory's box took most of the cell lists.
    //
    // The walks look at a segment in a cell only where the box of its reach
    // there (Walker::reachInCell: the segment cut to the band's rows grown by
    // its spread, its x extent there grown by the spread again) is not
    // empty, and at the mark only in bands within a pixel of its rows. Here
    // the slack stands for the spread (at most 2 * 0.5 + 2 / 128 + 1 pixels):
    // the pixel more covers the rounding. A segment the walks don't decide
    // (reaching off the viewport or not a number) leaves unknown its whole
    // box in each cell's walk forward: it keeps its box, as do those along an
    // axis or under a pixel tall, whose box is no larger, and those whose box
    // is one band or one column of cells.
    constexpr double kLineSlack = 3;
    auto banded = [&](std::size_t i, const SLine& l, int r0, int r1, int c0, int c1) {
        return r0 < r1 && c0 < c1 && b.segmentKinds[i - nq] == Walker::kSegmentWalked && l.x1 != l.x2 &&
               std::fabs((double{l.y2} - double{l.y1}) * halfHeight) >= 1;
    };
    auto lineCells = [&](std::uint32_t id, const SLine& l, int r0, int r1, int c0, int c1, auto& visit) {
        double xa = (double{l.x1} + 1.0) * halfWidth, ya = (double{l.y1} + 1.0) * halfHeight;
        double xb = (double{l.x2} + 1.0) * halfWidth, yb = (double{l.y2} + 1.0) * halfHeight;
        int m0, m1, mc0, mc1;
        range(spanOf(l.y2, l.y2, kLineMarkHalf, halfHeight), kLineSlack, height, rows, m0, m1);
        range(spanOf(l.x2, l.x2, kLineMarkHalf, halfWidth), kLineSlack, width, columns, mc0, mc1);
        double run = (xb - xa) / (yb - ya);
        double xLo = std::min(xa, xb), xHi = std::max(xa, xb);
        for (int r = r0; r <= r1; ++r) {
            // x where the line is at the band's bounds grown by the slack.
            double lo = r * kBandRows - kLineSlack, hi = std::min(height, (r + 1) * kBandRows) + kLineSlack;
            double ta = xa + (lo - ya) * run, tb = xa + (hi - ya) * run;
            double left = std::max(xLo, std::min(ta, tb)) - kLineSlack, right = std::min(xHi, std::max(ta, tb)) + kLineSlack;
            int from = b.across, to = -1;
            if (left <= right) {
                from = static_cast<int>(std::clamp(left, 0.0, double(width - 1))) / kCellColumns;
                to = static_cast<int>(std::clamp(right, 0.0, double(width - 1))) / kCellColumns;
            }
            if (m0 <= r && r <= m1) from = std::min(from, mc0), to = std::max(to, mc1);
            from = std::max(from, c0), to = std::min(to, c1);
            for (int c = from; c <= to; ++c) visit(id, static_cast<std::size_t>(r * b.across + c));
        }
    };
    auto each = [&](std::size_t from, std::size_t to, auto visit) {
        for (std::size_t i = from; i < to; ++i) {
            int r0, r1, c0, c1;
            std::uint32_t id = static_cast<std::uint32_t>(i);
            bool byBand = false;
            const SLine* l = nullptr;
            if (i < nq) {
                const SQuad& q = scene.quadrilateres[i];
                range(spanOf(q.y1, q.y2, halfHeight), 1.5, height, rows, r0, r1);
                range(spanOf(q.x1, q.x2, halfWidth), 1.5, width, columns, c0, c1);
            } else {
                l = &scene.lignes[i - nq];
                range(spanOf(l->y1, l->y2, kLineMarkHalf, halfHeight), kLineSlack, height, rows, r0, r1);
                range(spanOf(l->x1, l->x2, kLineMarkHalf, halfWidth), kLineSlack, width, columns, c0, c1);
                byBand = banded(i, *l, r0, r1, c0, c1);
            }
            if (packed)
                found[i] = byBand ? kFindAgain
                                  : static_cast<std::uint32_t>(r0) | static_cast<std::uint32_t>(r1) << 11 |
                                        static_cast<std::uint32_t>(c0) << 22 | static_cast<std::uint32_t>(c1) << 27;
            if (byBand) lineCells(id, *l, r0, r1, c0, c1, visit);
            else box(id, r0, r1, c0, c1, visit);
        }
    };
    auto again = [&](std::size_t from, std::size_t to, auto visit) {
        if (!packed) return each(from, to, visit);
        for (std::size_t i = from; i < to; ++i) {
            std::uint32_t f = found[i];
            if (f == kFindAgain) {
                each(i, i + 1, visit);
                continue;
            }
            int r0 = static_cast<int>(f & 2047), r1 = static_cast<int>(f >> 11 & 2047);
            int c0 = static_cast<int>(f >> 22 & 31), c1 = static_cast<int>(f >> 27);
            box(static_cast<std::uint32_t>(i), r0, r1, c0, c1, visit);
        }
    };
    // Several stretches to a thread, taken in turn: a thread that starts late
    // or is slowed by others leaves the rest to the other threads.
    std::size_t tasks = crew.size() == 1 ? 1 : 4 * std::size_t{crew.size()};
    std::size_t stretches = std::max<std::size_t>(1, std::min<std::size_t>(tasks, total / 16384 + 1));
    std::size_t cellCount = static_cast<std::size_t>(b.count);
    // counts[s * cells + k]: records of stretch s in cell k, then where they go.
    std::vector<std::uint32_t> counts(stretches * cellCount, 0);
    // Stretches of about equal work: a line costs about three rectangles (it
    // meets more cells, and its segment is weighed first).
    std::size_t weight = nq + 3 * (total - nq);
    auto boundary = [&](std::size_t s) {
        std::size_t w = weight * s / stretches;
        return w <= nq ? w : nq + (w - nq) / 3;
    };
    auto stretch = [&](std::size_t s) { return std::pair{boundary(s), boundary(s + 1)}; };
    auto inParallel = [&](auto job) { runTasks(crew, stretches, [&job](std::size_t s, unsigned) { job(s); }); };
    b.segmentKinds.resize(total - nq);
    inParallel([&](std::size_t s) {
        auto [from, to] = stretch(s);
        std::uint32_t* c = &counts[s * cellCount];
        // The kinds first: a line's cells depend on its segment's.
        Walker w(width, height);
        for (std::size_t i = std::max(from, nq); i < to; ++i) {
            const SLine& l = scene.lignes[i - nq];
            b.segmentKinds[i - nq] = w.segmentKind(w.px(l.x1), w.py(l.y1), w.px(l.x2), w.py(l.y2));
        }
        each(from, to, [c](std::uint32_t, std::size_t k) { ++c[k]; });
    });
    b.starts.assign(cellCount + 1, 0);
    std::uint32_t at = 0;
    for (std::size_t k = 0; k < cellCount; ++k) {
        b.starts[k] = at;
        for (std::size_t s = 0; s < stretches; ++s) {
            std::uint32_t n = counts[s * cellCount + k];
            counts[s * cellCount + k] = at;
            at += n;
        }
    }
    b.starts[cellCount] = at;
    b.records = Scratch<std::uint32_t>(at);
    inParallel([&](std::size_t s) {
        auto [from, to] = stretch(s);
        std::uint32_t* c = &counts[s * cellCount];
        std::uint32_t* out = b.records.get();
        again(from, to, [c, out](std::uint32_t id, std::size_t k) { out[c[k]++] = id; });
    });
    b.order.resize(cellCount);
    for (std::size_t k = 0; k < cellCount; ++k) b.order[k] = static_cast<int>(k);
    std::stable_sort(b.order.begin(), b.order.end(), [&b](int x, int y) {
        return b.starts[x + 1] - b.starts[x] > b.starts[y + 1] - b.starts[y];
    });
    return b;
}

// A primitive's number in a cell's drawing order: `at` is its record's place
// in the cell's list, `part` its place among the record's parts.
std::uint32_t stepOf(std::size_t at, int part) { return static_cast<std::uint32_t>(at * 8 + static_cast<std::size_t>(part) + 1); }

// The colour a primitive is drawn in, as the exact floats given to glColor3f
// (red, then green, which equals blue for every primitive of a scene), or
// kUnknown for not a number.
std::uint64_t colourOf(float red, float green) {
    if (std::isnan(red) || std::isnan(green)) return Walker::kUnknown;
    return (std::uint64_t{bitsOf(red)} << 32) | bitsOf(green);
}
std::uint64_t fillColour(const SQuad& q) { return colourOf(q.shade / 2, q.shade); }
std::uint64_t lineColour(const SLine& l) { return colourOf(l.shade, l.shade); }
const std::uint64_t kBlack = colourOf(0.0f, 0.0f);
const std::uint64_t kRed = colourOf(1.0f, 0.0f);

// The square marking a line's end point, as it is drawn.
struct Mark {
    float left, right, bottom, top;
};
Mark markOf(const SLine& l) {
    auto v = [](double c) { return static_cast<float>(c); };
    return {v(l.x2 - kLineMarkHalf), v(l.x2 + kLineMarkHalf), v(l.y2 - kLineMarkHalf), v(l.y2 + kLineMarkHalf)};
}

// The two walks' answers: the parts each cell's backward walk keeps, in the
// order of the cell lists, and for each record the parts they keep over every
// cell, then the parts some cell's forward walk needs.
struct Answers {
    Scratch<std::uint8_t> here;
    std::vector<std::uint8_t> quadParts, lineParts;
    std::vector<std::uint8_t> quadNeeded, lineNeeded;
    // Width by height, each pixel written first by the walk back of its cell.
    std::unique_ptr<std::uint32_t[]> lastSure;
    // For each cell, one past the place in its list of the last record its
    // backward walk keeps a part of: the walk forward of the cell decides
    // nothing after it.
    std::vector<std::uint32_t> keptEnd;
};

void orInto(std::uint8_t& to, std::uint8_t parts) {
    if (parts != 0) std::atomic_ref<std::uint8_t>(to).fetch_or(parts, std::memory_order_relaxed);
}

// How many records ahead of the one at hand a walk asks for: a cell's records
// are scattered over the scene's lists, each mostly read from memory.
constexpr std::ptrdiff_t kAhead = 12;

// Starts reading record `id` (as in a cell list) into the cache.
void prefetchRecord(const Scene& scene, std::uint32_t id, std::uint32_t nq) {
    if (id >= nq) __builtin_prefetch(&scene.lignes[id - nq]);
    else __builtin_prefetch(&scene.quadrilateres[id]);
}

// Walks the records of one cell from the last drawn back, adding the parts
// that may show in it to the parts of each record. Everything it calls is
// made part of it (flatten): the walker's calls for each primitive, kept out
// of line otherwise, cost about 4 % of the walk. (The walk forward gains
// nothing that way.)
[[gnu::flatten]] void walkCell(Walker& w, const Scene& scene, int width, int height, int cell, const Bands& bands, Answers& a) {
    w.startCell(bands.cell(cell, width, height), a.lastSure.get());
    std::uint32_t nq = static_cast<std::uint32_t>(scene.quadrilateres.count());
    const std::uint32_t* first = bands.records.get() + bands.starts[static_cast<std::size_t>(cell)];
    const std::uint32_t* last = bands.records.get() + bands.starts[static_cast<std::size_t>(cell) + 1];
    std::uint8_t* here = a.here.get();
    for (const std::uint32_t* p = last; p != first;) {
        std::uint32_t id = *--p;
        if (p - first >= kAhead) prefetchRecord(scene, p[-kAhead], nq);
        std::size_t at = static_cast<std::size_t>(p - bands.records.get());
        std::size_t place = static_cast<std::size_t>(p - first);
        std::uint8_t parts = 0;
        if (id >= nq) {
            const SLine& l = scene.lignes[id - nq];
            // The mark's sides across, only for a mark within reach.
            double bottom = w.py(static_cast<float>(l.y2 - kLineMarkHalf)), top = w.py(static_cast<float>(l.y2 + kLineMarkHalf));
            w.step(stepOf(place, 1));
            if (w.mayMeetCell(bottom, top)) {
                Mark m = markOf(l);
                if (w.fill(w.px(m.left), bottom, w.px(m.right), top)) parts |= kLineMark;
            }
            w.step(stepOf(place, 0));
            auto kind = static_cast<Walker::SegmentKind>(bands.segmentKinds[id - nq]);
            if (w.segment(w.px(l.x1), w.py(l.y1), w.px(l.x2), w.py(l.y2), kind)) parts |= kLineSegment;
            orInto(a.lineParts[id - nq], parts);
        } else {
            const SQuad& q = scene.quadrilateres[id];
            if (!w.hiddenRectangle(q)) {
                w.step(stepOf(place, 4));
                if (w.edge(0, q.y1, q.x2, q.x1)) parts |= kQuadEdge4;
                w.step(stepOf(place, 3));
                if (w.edge(1, q.x2, q.y2, q.y1)) parts |= kQuadEdge3;
                w.step(stepOf(place, 2));
                if (w.edge(0, q.y2, q.x1, q.x2)) parts |= kQuadEdge2;
                w.step(stepOf(place, 1));
                if (w.edge(1, q.x1, q.y1, q.y2)) parts |= kQuadEdge1;
                w.step(stepOf(place, 0));
                if (w.fill(w.px(q.x1), w.py(q.y1), w.px(q.x2), w.py(q.y2))) parts |= kQuadFill;
                orInto(a.quadParts[id], parts);
            }
        }
        here[at] = parts;
        if (parts != 0 && a.keptEnd[static_cast<std::size_t>(cell)] == 0)
            a.keptEnd[static_cast<std::size_t>(cell)] = static_cast<std::uint32_t>(place + 1);
    }
}

// Walks the records of one cell forward, over the parts some cell's backward
// walk kept, adding those this cell needs drawn to the needed parts of each
// record.
void forwardCell(Walker& w, const Scene& scene, int width, int height, int cell, const Bands& bands, Answers& a) {
    w.startForward(bands.cell(cell, width, height), a.lastSure.get());
    std::uint32_t nq = static_cast<std::uint32_t>(scene.quadrilateres.count());
    const std::uint32_t* first = bands.records.get() + bands.starts[static_cast<std::size_t>(cell)];
    const std::uint32_t* last = first + a.keptEnd[static_cast<std::size_t>(cell)];
    const std::uint8_t* here = a.here.get();
    for (const std::uint32_t* p = first; p != last; ++p) {
        std::uint32_t id = *p;
        std::size_t place = static_cast<std::size_t>(p - first);
        std::uint8_t needed = 0;
        if (id >= nq) {
            std::uint8_t kept = a.lineParts[id - nq];
            if (kept == 0) continue;
            std::uint8_t hereParts = here[p - bands.records.get()];
            const SLine& l = scene.lignes[id - nq];
            if (kept & kLineSegment) {
                w.footSegment(w.px(l.x1), w.py(l.y1), w.px(l.x2), w.py(l.y2));
                if (w.forward(lineColour(l), stepOf(place, 0), hereParts & kLineSegment)) needed |= kLineSegment;
            }
            Mark m = markOf(l);
            if ((kept & kLineMark) && w.mayMeetCell(w.py(m.bottom), w.py(m.top))) {
                w.footFill(w.px(m.left), w.py(m.bottom), w.px(m.right), w.py(m.top));
                if (w.forward(kRed, stepOf(place, 1), hereParts & kLineMark)) needed |= kLineMark;
            }
            orInto(a.lineNeeded[id - nq], needed);
        } else {
            std::uint8_t kept = a.quadParts[id];
            if (kept == 0) continue;
            std::uint8_t hereParts = here[p - bands.records.get()];
            const SQuad& q = scene.quadrilateres[id];
            if (kept & kQuadFill) {
                w.footFill(w.px(q.x1), w.py(q.y1), w.px(q.x2), w.py(q.y2));
                if (w.forward(fillColour(q), stepOf(place, 0), hereParts & kQuadFill)) needed |= kQuadFill;
            }
            struct Edge {
                std::uint8_t part;
                int axis;
                float fixed, from, to;
            };
            const Edge edges[] = {{kQuadEdge1, 1, q.x1, q.y1, q.y2},
                                  {kQuadEdge2, 0, q.y2, q.x1, q.x2},
                                  {kQuadEdge3, 1, q.x2, q.y2, q.y1},
                                  {kQuadEdge4, 0, q.y1, q.x2, q.x1}};
            for (int k = 0; k < 4; ++k) {
                const Edge& e = edges[k];
                if (!(kept & e.part)) continue;
                w.footEdge(e.axis, e.fixed, e.from, e.to);
                if (w.forward(kBlack, stepOf(place, k + 1), hereParts & e.part)) needed |= e.part;
            }
            orInto(a.quadNeeded[id], needed);
        }
    }
}

// The bits set in the eight bytes of `w`, without the library's call (the
// build does not assume the processor's instruction).
std::size_t bitsSet(std::uint64_t w) {
    w = w - ((w >> 1) & 0x5555555555555555ull);
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<std::size_t>((w * 0x0101010101010101ull) >> 56);
}

// The parts of `v` eight at a time: `v` is mostly zeros.
std::uint64_t eightAt(const std::vector<std::uint8_t>& v, std::size_t i) {
    std::uint64_t w = 0;
    std::memcpy(&w, v.data() + i, std::min<std::size_t>(8, v.size() - i));
    return w;
}

// One walker for each thread of a crew, made when the thread first needs it
// and kept for all its cells, backward and forward.
class Walkers {
public:
    Walkers(const Crew& crew, int width, int height) : width_(width), height_(height), walkers_(crew.size()) {}
    Walker& operator[](unsigned worker) {
        std::optional<Walker>& w = walkers_[worker];
        if (!w) w.emplace(width_, height_);
        return *w;
    }

private:
    int width_, height_;
    std::vector<std::optional<Walker>> walkers_;
};

// Runs body(walker, cell) for every cell of `order` on the crew's threads, in
// that order.
template <class Body>
void eachCell(const std::vector<int>& order, Crew& crew, Walkers& walkers, Body body) {
    runTasks(crew, order.size(), [&](std::size_t k, unsigned worker) { body(walkers[worker], order[k]); });
}

// The parts lists are read in stretches of this many records, one to a task
// of the crew: a multiple of eight.
constexpr std::size_t kPartsStretch = std::size_t{1} << 16;

// Calls f(from, to) for each stretch of `v`, on the crew's threads.
template <class F>
void eachStretch(Crew& crew, const std::vector<std::uint8_t>& v, F f) {
    runTasks(crew, (v.size() + kPartsStretch - 1) / kPartsStretch, [&](std::size_t s, unsigned) {
        f(s * kPartsStretch, std::min(v.size(), (s + 1) * kPartsStretch));
    });
}

std::size_t countParts(Crew& crew, const std::vector<std::uint8_t>& v) {
    std::atomic<std::size_t> n{0};
    eachStretch(crew, v, [&](std::size_t from, std::size_t to) {
        std::size_t here = 0;
        for (std::size_t i = from; i < to; i += 8) here += bitsSet(eightAt(v, i));
        n.fetch_add(here, std::memory_order_relaxed);
    });
    return n.load();
}

// The records of `needed` with parts, as VisibleRecords in `out`, their parts
// counted into `primitives`: each stretch is counted, then written from where
// the records of the stretches before it end.
void collect(Crew& crew, const std::vector<std::uint8_t>& needed, std::vector<VisibleRecord>& out,
             std::size_t& primitives) {
    std::vector<std::size_t> starts((needed.size() + kPartsStretch - 1) / kPartsStretch + 1, 0);
    std::atomic<std::size_t> parts{0};
    eachStretch(crew, needed, [&](std::size_t from, std::size_t to) {
        std::size_t records = 0, here = 0;
        for (std::size_t i = from; i < to; i += 8) {
            std::uint64_t w = eightAt(needed, i);
            here += bitsSet(w);
            records += bitsSet(((w | w >> 1 | w >> 2 | w >> 3 | w >> 4) & 0x0101010101010101ull));
        }
        starts[from / kPartsStretch + 1] = records;
        parts.fetch_add(here, std::memory_order_relaxed);
    });
    primitives += parts.load();
    for (std::size_t s = 1; s < starts.size(); ++s) starts[s] += starts[s - 1];
    out.resize(starts.back());
    eachStretch(crew, needed, [&](std::size_t from, std::size_t to) {
        VisibleRecord* at = out.data() + starts[from / kPartsStretch];
        for (std::size_t i = from; i < to; i += 8) {
            if (eightAt(needed, i) == 0) continue;
            for (std::size_t k = i; k < std::min(i + 8, to); ++k)
                if (needed[k] != 0) *at++ = {static_cast<std::uint32_t>(k), needed[k]};
        }
    });
}

}  // namespace

VisibleParts findVisibleParts(const Scene& scene, int width, int height, unsigned threads) {
    VisibleParts out;
    // Nothing to walk: a crew would start its threads for nothing, each
    // walker keeping buffers for the viewport's rows (some 700 kB, in its
    // thread's malloc arena once freed), which an empty directory's frames
    // made fifteen times over.
    if (width <= 0 || height <= 0 || (scene.quadrilateres.count() == 0 && scene.lignes.count() == 0)) return out;
    // One crew for every step: threads are started once.
    Crew crew(std::max(threads, 1u));
    Bands bands = binRecords(scene, width, height, crew);
    Answers a;
    a.here = Scratch<std::uint8_t>(bands.starts.back());
    a.quadParts.assign(static_cast<std::size_t>(scene.quadrilateres.count()), 0);
    a.lineParts.assign(static_cast<std::size_t>(scene.lignes.count()), 0);
    a.quadNeeded.assign(a.quadParts.size(), 0);
    a.lineNeeded.assign(a.lineParts.size(), 0);
    a.lastSure.reset(new std::uint32_t[static_cast<std::size_t>(width) * static_cast<std::size_t>(height)]);
    a.keptEnd.assign(static_cast<std::size_t>(bands.count), 0);
    Walkers walkers(crew, width, height);
    eachCell(bands.order, crew, walkers, [&](Walker& w, int cell) { walkCell(w, scene, width, height, cell, bands, a); });
    out.uncovered = countParts(crew, a.quadParts) + countParts(crew, a.lineParts);
    // Forward, a cell's work ends with the last record its walk back keeps.
    std::vector<int> order;
    for (int cell : bands.order)
        if (a.keptEnd[static_cast<std::size_t>(cell)] != 0) order.push_back(cell);
    std::stable_sort(order.begin(), order.end(), [&a](int x, int y) {
        return a.keptEnd[static_cast<std::size_t>(x)] > a.keptEnd[static_cast<std::size_t>(y)];
    });
    eachCell(order, crew, walkers, [&](Walker& w, int cell) { forwardCell(w, scene, width, height, cell, bands, a); });
    collect(crew, a.quadNeeded, out.quads, out.primitives);
    collect(crew, a.lineNeeded, out.lines, out.primitives);
    return out;
}
