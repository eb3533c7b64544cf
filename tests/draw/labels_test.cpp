// Where the names go in the picture: inside their rectangles, beside their
// boxes on white, never over one another, on trees of every shape.
#include "app/labels.h"
#include "platform/text.h"
#include "scene/Build.h"
#include "scene/Visible.h"
#include "support/trees.h"
#include "ui/Explore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Pictures in these tests are square, four bytes a pixel, rows running downward; the diagram takes
// the rows from kSide / 2 on.
constexpr int kSide = kLabelPictureSide;

// Closes the font however the test is left, since a failed ASSERT returns early from the test
// body.
struct Font {
    Font() : font(OpenTextFont(11)) {}
    ~Font() { CloseTextFont(font); }
    TextFont* font;
};

// An all-white picture, but for a black column down the diagram's half at
// `column` (none when negative).
std::vector<std::uint8_t> picture(int column = -1) {
    // The fourth byte of each pixel starts at 255 too, and the column below only changes the first
    // three.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kSide) * kSide * 4, 255);
    if (column >= 0)
        for (int y = kSide / 2; y < kSide; ++y)
            for (int c = 0; c < 3; ++c) p[(static_cast<std::size_t>(y) * kSide + column) * 4 + c] = 0;
    return p;
}

// Compares the three colour bytes of each pixel under the label and ignores the fourth. It indexes
// the picture directly, so the label has to lie within it.
bool white(const std::vector<std::uint8_t>& p, const Label& l) {
    for (int y = l.y; y < l.y + l.height; ++y)
        for (int x = l.x; x < l.x + l.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (p[(static_cast<std::size_t>(y) * kSide + x) * 4 + c] != 255) return false;
    return true;
}

// Checks one placement against the scene and the very picture it was made on. A button below n is
// a rectangle's and indexes quadrilateres directly; from n on it belongs to lignes, at button - n;
// btnr takes both unshifted. A failed ASSERT leaves only this helper, and the calling test goes
// on.
void expectSound(const Scene& scene, const std::vector<Label>& labels, const std::vector<std::uint8_t>& pic,
                 const TextFont* font, const std::string& what) {
    const int n = scene.quadrilateres.count();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const Label& l = labels[i];
        SCOPED_TRACE(what + ", label " + std::to_string(i) + " '" + l.lines.at(0) + "'");
        ASSERT_FALSE(l.lines.empty());
        for (const std::string& line : l.lines) EXPECT_LE(TextWidth(font, line.c_str()), l.width);
        EXPECT_EQ(l.height, TextLineHeight(font) * static_cast<int>(l.lines.size()));
        if (l.treemap) {
            ASSERT_LT(l.button, static_cast<std::size_t>(n));
            // Scene coordinates run from -1 to 1 with y upward, pixels downward from the top. A
            // rectangle with x from -0.5 to 0.5 spans pixels 192 to 576, so its label must start
            // after 193 and end before 575. Min and max are taken because the corners may come in
            // either order.
            const SQuad& q = scene.quadrilateres[static_cast<int>(l.button)];
            // Inside the rectangle, off its outline.
            EXPECT_GT(l.x, 384 + 384 * std::min(q.x1, q.x2) + 1);
            EXPECT_LT(l.x + l.width, 384 + 384 * std::max(q.x1, q.x2) - 1);
            EXPECT_GT(l.y, 384 - 384 * std::max(q.y1, q.y2) + 1);
            EXPECT_LT(l.y + l.height, 384 - 384 * std::min(q.y1, q.y2) - 1);
            // A name in a rectangle may be cut short, so a prefix is enough: "rep" would pass for
            // "report.pdf". Beside a diagram box the whole name is required.
            EXPECT_EQ(l.lines[0], displayText(scene.btnr[static_cast<int>(l.button)].name).substr(0, l.lines[0].size()));
        } else {
            ASSERT_GE(l.button, static_cast<std::size_t>(n));
            const SLine& line = scene.lignes[static_cast<int>(l.button) - n];
            EXPECT_GT(l.x, 384 + 384 * (line.x2 + kLineMarkHalf));
            // Label positions are whole pixels, so the centre may miss the line's end slightly: y2
            // of -0.3 gives 499.2, and a label 13 high at 493 has its centre at 499.5.
            EXPECT_LE(std::abs(l.y + l.height / 2.0 - (384 - 384 * line.y2)), 1.0);
            EXPECT_GE(l.y, kSide / 2);
            EXPECT_LE(l.y + l.height, kSide);
            EXPECT_LE(l.x + l.width, kSide);
            EXPECT_TRUE(white(pic, l)) << "a diagram label covers something drawn";
            EXPECT_EQ(l.lines[0], displayText(scene.btnr[static_cast<int>(l.button)].name));
        }
        // Each pair is compared once. Labels that merely touch pass: one ending at x 10 and
        // another starting there don't overlap.
        for (std::size_t j = 0; j < i; ++j) {
            const Label& o = labels[j];
            EXPECT_FALSE(l.x < o.x + o.width && o.x < l.x + l.width && l.y < o.y + o.height && o.y < l.y + l.height)
                << "covers label " << j;
        }
    }
}

TEST(Labels, StayInsideTheirRectanglesAndBesideTheirBoxesWithoutMeeting) {
    Font font;
    ASSERT_NE(font.font, nullptr) << TextError();
    using trees::Shape;
    struct Case {
        std::string what;
        std::unique_ptr<Tree> tree;
    };
    std::vector<Case> cases;
    // Handed to Shape below as a bare pointer, so the string has to outlive that use.
    static const std::string longName(255, 'L');
    cases.push_back({"two levels", trees::make(Shape{"root", 5000, {Shape{"docs", 1000, {Shape{"report.pdf", 700, {}},
                                                                          Shape{"notes.txt", 300, {}}}},
                                                                Shape{"film.mkv", 4000, {}},
                                                                Shape{"empty", 0, {}}}})});
    cases.push_back({"hostile names", trees::make(Shape{"root", 20000, {Shape{"new\nline", 5000, {}},
                                                                   Shape{"\xff\xfe not UTF-8", 5000, {}},
                                                                   Shape{longName.c_str(), 5000, {}},
                                                                   Shape{"$(touch pwned)", 5000, {}}}})});
    // Fixed seeds keep a failure repeatable.
    for (unsigned seed : {1u, 7u, 42u}) cases.push_back({"random " + std::to_string(seed), trees::random(seed, 3000, 12)});
    for (Case& c : cases) {
        SubtreeShape shape;
        Scene scene = buildSubtreeScene(c.tree->getRoot(), 2, shape);
        // The same scene is labelled twice, on a white picture and with a black column at x 500
        // that diagram labels must avoid.
        for (int column : {-1, 500}) {
            std::vector<std::uint8_t> pic = picture(column);
            std::vector<Label> labels = placeLabels(scene, c.tree->getRoot(), font.font, pic.data());
            expectSound(scene, labels, pic, font.font, c.what + (column < 0 ? "" : ", a column drawn"));
            // An empty list would pass every check in expectSound.
            ASSERT_FALSE(labels.empty()) << c.what;
            if (c.what == "two levels") {
                // The size shown is the directory's total, 700 + 300. Rectangle labels are
                // expected first and diagram labels last, hence the look at back().
                EXPECT_EQ(labels[0].lines, (std::vector<std::string>{"docs", humanSize(1000)}));
                EXPECT_FALSE(labels.back().treemap) << "no name beside a diagram box";
            }
        }
    }
}

// The floor that spares measuring most names is never above the width
// measured: every pair of printable ASCII characters (where the font's
// kerning and overhangs take the most), and random names mixing in
// characters beyond ASCII, marks that combine and invalid bytes as shown.
TEST(Labels, WidthFloorIsNeverAboveTheWidth) {
    Font font;
    ASSERT_NE(font.font, nullptr) << TextError();
    const WidthFloor floor(font.font);
    std::vector<std::string> texts;
    // 95 characters, space to tilde, make 9025 pairs.
    for (char a = 0x20; a < 0x7F; ++a)
        for (char b = 0x20; b < 0x7F; ++b) texts.push_back(std::string{a, b});
    const std::string pieces[] = {"\xc3\xa9", "e\xcc\x81", "\xe2\x80\xa6", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                                  "\xe2\x80\x8b", "\xff", "\n"};
    std::mt19937 random(3);
    for (int i = 0; i < 3000; ++i) {
        std::string raw;
        // One to 40 pieces per name, about one in six drawn from the list above and the others
        // printable ASCII.
        for (unsigned n = 1 + random() % 40; n > 0; --n)
            raw += random() % 6 == 0 ? pieces[random() % std::size(pieces)] : std::string(1, static_cast<char>(0x20 + random() % 95));
        // Measured after displayText, the form in which labels carry names.
        texts.push_back(displayText(raw));
    }
    // ASSERT stops at the first failure rather than reporting up to 12025 texts.
    for (const std::string& text : texts) ASSERT_LE(floor.of(text), TextWidth(font.font, text.c_str())) << text;
}

TEST(Labels, NoneWithoutAFontOrAPicture) {
    auto tree = trees::make(trees::Shape{"root", 0, {trees::Shape{"big", 1000, {}}}});
    SubtreeShape shape;
    Scene scene = buildSubtreeScene(tree->getRoot(), 1, shape);
    // Each call below lacks just one input, so either one missing must be enough to give no
    // labels.
    std::vector<std::uint8_t> pic = picture();
    EXPECT_TRUE(placeLabels(scene, tree->getRoot(), nullptr, pic.data()).empty());
    Font font;
    EXPECT_TRUE(placeLabels(scene, tree->getRoot(), font.font, nullptr).empty());
}

}  // namespace
