// What findVisibleParts keeps, without a GL context: the pixel comparisons
// against real drawing are in tests/draw.
#include "scene/Scene.h"
#include "scene/Visible.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

Scene sceneOf(const std::vector<SQuad>& quads, const std::vector<SLine>& lines) {
    Scene s;
    for (const SQuad& q : quads) s.quadrilateres.append(q);
    for (const SLine& l : lines) s.lignes.append(l);
    return s;
}

// Scene x or y of pixel position p in a 768-pixel viewport.
float at(double p) { return static_cast<float>(p / 384 - 1); }

std::size_t bitsSet(std::uint8_t v) { return static_cast<std::size_t>(__builtin_popcount(v)); }

std::uint8_t partsOf(const std::vector<VisibleRecord>& records, std::uint32_t index) {
    for (const VisibleRecord& r : records)
        if (r.index == index) return r.parts;
    return 0;
}

TEST(VisibleParts, SameAnswerWhateverTheThreadCount) {
    // Enough records for the binning to share them out between threads; the
    // wide viewport has more cells across than a record's cells are packed in.
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f), small(0.0f, 0.02f);
    std::vector<SQuad> quads;
    std::vector<SLine> lines;
    for (int i = 0; i < 62000; ++i) {
        float x = coord(gen), y = coord(gen);
        quads.push_back({x, y, x + small(gen), y + small(gen), 0.5f});
        if (i % 10 == 0) lines.push_back({coord(gen), coord(gen), coord(gen), coord(gen), 0.0f});
    }
    Scene scene = sceneOf(quads, lines);
    for (auto [width, height] : {std::pair{768, 768}, std::pair{7000, 40}}) {
        VisibleParts one = findVisibleParts(scene, width, height, 1);
        EXPECT_LT(one.primitives, 5 * quads.size() + 2 * lines.size()) << width;
        for (unsigned threads : {2u, 5u, 16u}) {
            VisibleParts many = findVisibleParts(scene, width, height, threads);
            ASSERT_EQ(many.quads.size(), one.quads.size()) << width << " " << threads;
            ASSERT_EQ(many.lines.size(), one.lines.size()) << width << " " << threads;
            for (std::size_t i = 0; i < one.quads.size(); ++i)
                EXPECT_TRUE(many.quads[i].index == one.quads[i].index && many.quads[i].parts == one.quads[i].parts);
            for (std::size_t i = 0; i < one.lines.size(); ++i)
                EXPECT_TRUE(many.lines[i].index == one.lines[i].index && many.lines[i].parts == one.lines[i].parts);
            EXPECT_EQ(many.primitives, one.primitives);
            EXPECT_EQ(many.uncovered, one.uncovered);
        }
    }
}

TEST(VisibleParts, KeepsWhatTheRulesCannotDecide) {
    // 0: under 1, which covers it with room to spare: hidden whole.
    // 2: runs off the viewport: kept whole, though 3 covers its inside.
    // 4: not a number: kept whole.
    Scene scene = sceneOf({{-0.5f, -0.5f, 0.5f, 0.5f, 0.2f},
                           {-0.6f, -0.6f, 0.6f, 0.6f, 0.4f},
                           {0.7f, 0.7f, 1.2f, 0.9f, 0.3f},
                           {0.6f, 0.6f, 1.5f, 1.5f, 0.1f},
                           {0.0f, 0.0f, NAN, 0.1f, 0.5f}},
                          {{-0.9f, -0.9f, 1.5f, -0.8f, 0.0f}});
    VisibleParts parts = findVisibleParts(scene, 768, 768, 2);
    EXPECT_EQ(partsOf(parts.quads, 0), 0);
    EXPECT_EQ(partsOf(parts.quads, 1), kQuadAll);
    EXPECT_EQ(partsOf(parts.quads, 2), kQuadAll);
    EXPECT_EQ(partsOf(parts.quads, 4), kQuadAll);
    EXPECT_EQ(partsOf(parts.lines, 0), kLineAll);
}

TEST(VisibleParts, DropsAnEdgeUnderTheSameEdgeDrawnLater) {
    // The same rectangle twice, the second a shade lighter: of the first,
    // nothing shows.
    Scene scene = sceneOf({{-0.5f, -0.25f, 0.25f, 0.5f, 0.2f}, {-0.5f, -0.25f, 0.25f, 0.5f, 0.8f}}, {});
    VisibleParts parts = findVisibleParts(scene, 768, 768, 1);
    EXPECT_EQ(partsOf(parts.quads, 0), 0);
    EXPECT_EQ(partsOf(parts.quads, 1), kQuadAll);
}

TEST(VisibleParts, LeavesOutWhatFindsEveryPixelOfItsColourAlready) {
    // 0: a black rectangle over white: kept whole.
    // 1: a black rectangle well inside 0: black on black, left out.
    // 2: a grey one inside 0, its sides across pixels its fill paints: kept
    //    whole. (With its sides between pixels, its outline would lie on
    //    black pixels only, and be left out.)
    // 3: one of no colour known inside 0: its fill is kept.
    // Line 0: a black segment inside 0 is left out; its red mark is kept.
    Scene scene = sceneOf({{-0.5f, -0.5f, 0.5f, 0.5f, 0.0f},
                           {0.0f, 0.0f, 0.1f, 0.05f, 0.0f},
                           {at(460.2), at(460.2), at(499.7), at(499.7), 0.5f},
                           {-0.3f, -0.3f, -0.2f, -0.2f, NAN}},
                          {{-0.4f, 0.1f, -0.1f, 0.1f, 0.0f}});
    for (unsigned threads : {1u, 3u}) {
        VisibleParts parts = findVisibleParts(scene, 768, 768, threads);
        EXPECT_EQ(partsOf(parts.quads, 0), kQuadAll);
        EXPECT_EQ(partsOf(parts.quads, 1), 0);
        EXPECT_EQ(partsOf(parts.quads, 2), kQuadAll);
        EXPECT_TRUE(partsOf(parts.quads, 3) & kQuadFill);
        EXPECT_EQ(partsOf(parts.lines, 0), kLineMark);
        EXPECT_EQ(parts.uncovered, 4 * 5 + 2u);
        EXPECT_EQ(parts.primitives, 2 * 5 + bitsSet(partsOf(parts.quads, 3)) + 1u);
    }
}

TEST(VisibleParts, KeepsALinePartSeenOnlyInACellItsBoxShares) {
    // A line, then later lines covering, in the line's own column of cells,
    // every pixel a part of it might touch: the part shows only in the next
    // column of cells (from pixel 192), which its reach meets, in bands its
    // segment does not cross.
    auto coord = [](double p, int size) { return static_cast<float>(p / (size / 2.0) - 1); };
    using Points = std::array<double, 4>;  // pixels: x1, y1, x2, y2
    struct Case {
        const char* what;
        int width, height;
        Points line;
        std::vector<Points> later;
        std::uint8_t part;
    } cases[] = {
        // A steep segment half a pixel and a whisker left of column 192's
        // centre, which it might touch: the first later line paints column
        // 191, the second column 192 about the mark at the line's end.
        {"steep segment", 768, 768, {191.996, 700.3, 191.994, 20.3}, {{191.5, 10.3, 191.5, 710.7}, {192.5, 1.3, 192.5, 40.7}},
         kLineSegment},
        // In a wide viewport the end mark is ten pixels wide and a fifth of
        // a pixel tall: it reaches column 192 from a segment more than three
        // pixels left of it; the later horizontal line paints columns
        // 183-191 of its row, its own mark left of them.
        {"wide mark", 2000, 64, {187.9, 5.3, 188.2, 50.5}, {{192.3, 50.5, 182.0, 50.5}}, kLineMark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto lineOf = [&](const Points& p) {
            return SLine{coord(p[0], c.width), coord(p[1], c.height), coord(p[2], c.width), coord(p[3], c.height), 0.0f};
        };
        std::vector<SLine> lines{lineOf(c.line)};
        for (const Points& p : c.later) lines.push_back(lineOf(p));
        Scene s = sceneOf({}, lines);
        for (unsigned threads : {1u, 3u})
            EXPECT_TRUE(partsOf(findVisibleParts(s, c.width, c.height, threads).lines, 0) & c.part) << threads;
    }
}

TEST(VisibleParts, NothingForAnEmptySceneOrViewport) {
    Scene empty;
    EXPECT_EQ(findVisibleParts(empty, 768, 768, 4).primitives, 0u);
    Scene one = sceneOf({{0, 0, 0.5f, 0.5f, 0.5f}}, {});
    EXPECT_EQ(findVisibleParts(one, 0, 768, 4).primitives, 0u);
    EXPECT_EQ(findVisibleParts(one, 100, 37, 4).primitives, 5u);
}

}  // namespace
