// Which button a point selects, and where a pixel lands in the scene.
#include "click_fixture.h"
#include "scene/Scene.h"
#include "ui/Click.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string chosenAt(const HitTest& hit, float x, float y) {
    char chosen[kButtonNameSize];
    chooseName(hit, x, y, chosen);
    return chosen;
}

TEST(HitTest, ChoosesByTheScanRule) {
    const float nan = std::nanf("");
    const float third = static_cast<float>(1.0 / 3);
    struct Case {
        const char* what;
        std::vector<Box> buttons;
        float x, y;
        std::string expected;
    };
    const Box edges{0.2f, 0.6f, 0.2f, 0.6f, "E"};
    // Nested treemap rectangles: a column, its upper row, and the two columns
    // of that row, each listed right after its parent.
    const std::vector<Box> nested = {
        {0.0f, 0.5f, 0.0f, 1.0f, "A"},       {0.5f, 0.8f, 0.0f, 1.0f, "B"},
        {0.5f, 0.8f, 0.0f, third, "B1"},     {0.5f, 0.8f, third, 1.0f, "B2"},
        {0.5f, 0.575f, third, 1.0f, "B2a"},  {0.575f, 0.8f, third, 1.0f, "B2b"},
        {0.8f, 1.0f, 0.0f, 1.0f, "C"},
    };
    const Case cases[] = {
        {"empty list", {}, 0.0f, 0.0f, kNoZone},
        {"no button under the point", {{0.0f, 0.5f, 0.0f, 0.5f, "A"}}, 0.75f, 0.75f, kNoZone},
        {"inside", {edges}, 0.4f, 0.4f, "E"},
        {"on the left edge", {edges}, 0.2f, 0.4f, kNoZone},
        {"on the right edge", {edges}, 0.6f, 0.4f, kNoZone},
        {"on the bottom edge", {edges}, 0.4f, 0.2f, kNoZone},
        {"on the top edge", {edges}, 0.4f, 0.6f, kNoZone},
        {"a button of zero width holds no point", {{0.3f, 0.3f, 0.0f, 1.0f, "Z"}}, 0.3f, 0.5f, kNoZone},
        {"the first button", {{0.0f, 0.5f, 0.0f, 0.5f, "F"}, {0.5f, 1.0f, 0.5f, 1.0f, "G"}}, 0.25f, 0.25f, "F"},
        {"same width, the later and taller one wins",
         {{0.0f, 0.4f, 0.3f, 0.5f, "P"}, {0.0f, 0.4f, 0.0f, 0.9f, "Q"}}, 0.2f, 0.4f, "Q"},
        {"same height, the later and wider one wins",
         {{0.3f, 0.5f, 0.0f, 0.4f, "P"}, {0.0f, 0.9f, 0.0f, 0.4f, "Q"}}, 0.4f, 0.2f, "Q"},
        {"same size, the later one wins",
         {{0.0f, 0.5f, 0.0f, 0.5f, "P"}, {0.9f, 1.0f, 0.9f, 1.0f, "far"}, {0.0f, 0.5f, 0.0f, 0.5f, "Q"}},
         0.25f, 0.25f, "Q"},
        // A (0.2 x 0.9) is chosen first; B (0.9 x 0.2) is wider but lower and
        // replaces it; C (0.95 x 0.7) is wider and taller than B, so it stays B.
        {"a wider but lower button becomes the reference",
         {{0.3f, 0.5f, 0.0f, 0.9f, "A"}, {0.0f, 0.9f, 0.3f, 0.5f, "B"}, {0.0f, 0.95f, 0.1f, 0.8f, "C"}},
         0.4f, 0.4f, "B"},
        // After B both its width and its height are the reference: D (0.5 x 0.5)
        // is not wider than B's 0.9, so it replaces B.
        {"both sizes of the replacing button are kept",
         {{0.3f, 0.5f, 0.0f, 0.9f, "A"}, {0.0f, 0.9f, 0.3f, 0.5f, "B"}, {0.2f, 0.7f, 0.2f, 0.7f, "D"}},
         0.4f, 0.4f, "D"},
        {"a button wider and taller than 1 is never the first choice", {{-1.0f, 1.0f, -1.0f, 1.0f, "all"}},
         0.1f, 0.1f, kNoZone},
        {"after a too large button a smaller one is chosen",
         {{-1.0f, 1.0f, -1.0f, 1.0f, "all"}, {0.0f, 0.2f, 0.0f, 0.2f, "small"}}, 0.1f, 0.1f, "small"},
        {"a button of NaN edges holds no point and sets no reference",
         {{nan, nan, nan, nan, "N"}, {0.0f, 0.5f, 0.0f, 0.5f, "A"}}, 0.25f, 0.25f, "A"},
        {"nested rectangles: the innermost", nested, 0.7f, 0.6f, "B2b"},
        {"nested rectangles: a lower row", nested, 0.7f, 0.1f, "B1"},
        {"nested rectangles: on the line between two columns", nested, 0.575f, 0.6f, "B2"},
        {"nested rectangles: a column of the root", nested, 0.9f, 0.5f, "C"},
        // Two diagram boxes closer than their size overlap; the later one wins.
        {"overlapping diagram boxes",
         {{-0.46f, -0.26f, -0.6f, -0.4f, "A"}, {-0.4f, -0.2f, -0.6f, -0.4f, "B"}}, -0.3f, -0.5f, "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buttons b(c.buttons);
        EXPECT_EQ(chosenAt(b.hit, c.x, c.y), c.expected);
    }
}

TEST(HitTest, NameIsCopiedWholeAndTheListIsLeftAlone) {
    std::string longest(kButtonNameSize - 1, 'n');
    Buttons b({{0.0f, 0.5f, 0.0f, 0.5f, longest.c_str()}});
    SButton before = b.list[0];
    EXPECT_EQ(chosenAt(b.hit, 0.25f, 0.25f), longest);
    EXPECT_EQ(b.list.count(), 1);
    EXPECT_EQ(std::memcmp(&before, &b.list[0], sizeof before), 0);
}

TEST(ScenePoint, FixedHalfSize384) {
    struct Case {
        int px, py;
        float x, y;
    };
    const Case cases[] = {
        {0, 0, -1.0f, 1.0f},
        {384, 384, 0.0f, 0.0f},
        {576, 192, 0.5f, 0.5f},
        {767, 767, 383.0f / 384.0f, -383.0f / 384.0f},
        {768, 0, 1.0f, 1.0f},
        {1, 383, -383.0f / 384.0f, 1.0f / 384.0f},
        // Pixels beyond 768 (a larger window, 16-bit coordinates) map on
        // linearly: the real window size is never consulted.
        {65535, 65535, 65151.0f / 384.0f, -65151.0f / 384.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel " << c.px << "," << c.py);
        float x = 7, y = 7;
        scenePoint(c.px, c.py, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

}  // namespace

namespace {

// Each hit test answers for its own list, whichever was made last or at
// whatever address; one made anew after records changed in place sees them.
TEST(HitTest, EachAnswersForItsOwnList) {
    Buttons one({{0.0f, 0.5f, 0.0f, 0.5f, "first"}});
    Buttons two({{0.0f, 0.5f, 0.0f, 0.5f, "other"}, {0.6f, 0.9f, 0.6f, 0.9f, "second"}});
    EXPECT_EQ(one.hit.size(), 1u);
    EXPECT_EQ(two.hit.size(), 2u);
    EXPECT_EQ(chosenAt(one.hit, 0.25f, 0.25f), "first");
    EXPECT_EQ(chosenAt(two.hit, 0.25f, 0.25f), "other");
    EXPECT_EQ(chosenAt(one.hit, 0.7f, 0.7f), kNoZone);
    EXPECT_EQ(chosenAt(two.hit, 0.7f, 0.7f), "second");
    EXPECT_EQ(chosenAt(HitTest{}, 0.25f, 0.25f), kNoZone);
    // Another list of the same count in a block that may reuse a freed one's
    // address: its own edges, not a copy kept from before.
    {
        Buttons gone({{0.6f, 0.9f, 0.0f, 0.3f, "gone"}});
        EXPECT_EQ(chosenAt(gone.hit, 0.7f, 0.1f), "gone");
    }
    Buttons after({{0.0f, 0.3f, 0.6f, 0.9f, "after"}});
    EXPECT_EQ(chosenAt(after.hit, 0.7f, 0.1f), kNoZone);
    EXPECT_EQ(chosenAt(after.hit, 0.1f, 0.7f), "after");
    // Records rewritten in place: a hit test made afterwards follows them.
    two.list[1].xmin = 0.52f;
    two.list[1].ymin = 0.52f;
    EXPECT_EQ(chosenAt(HitTest(two.list), 0.55f, 0.55f), "second");
    // Moving the list (as moving its scene does) keeps the hit test valid.
    RecordList<SButton> moved(std::move(two.list));
    EXPECT_EQ(chosenAt(two.hit, 0.7f, 0.7f), "second");
}

}  // namespace

namespace {

// A list too long for one thread is copied on several, in shares: every
// button keeps its place, at the ends of the shares and of the list too.
TEST(HitTest, CopiedOnManyThreadsEveryButtonKeepsItsPlace) {
    constexpr int kColumns = 640;
    constexpr int kRows = 500;  // 320,000 buttons: more than one thread copies
    const float w = 2.0f / kColumns;
    const float h = 2.0f / kRows;
    RecordList<SButton> list;
    list.prepare(std::size_t{kColumns} * kRows);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            float x = -1 + c * w;
            float y = -1 + r * h;
            SButton button{x + w / 8, x + w * 7 / 8, y + h / 8, y + h * 7 / 8, {}};
            char name[16];
            std::snprintf(name, sizeof name, "b%d", r * kColumns + c);
            copyButtonName(button.name, name);
            list.append(button);
        }
    const std::size_t n = static_cast<std::size_t>(list.count());
    std::vector<std::size_t> sample{0, 1, n - 2, n - 1};
    for (std::size_t share = std::size_t{1} << 16; share < n; share += std::size_t{1} << 16) {
        sample.push_back(share - 1);
        sample.push_back(share);
    }
    for (unsigned threads : {1u, 3u, 16u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        HitTest hit(list, threads);
        ASSERT_EQ(hit.size(), n);
        for (std::size_t k : sample) {
            float x = (list[k].xmin + list[k].xmax) / 2;
            float y = (list[k].ymin + list[k].ymax) / 2;
            EXPECT_EQ(chooseButton(hit, x, y), k);
            EXPECT_STREQ(buttonName(hit, k), list[k].name);
        }
        // Between the buttons: none.
        EXPECT_EQ(chooseButton(hit, -1 + w / 16, -1 + h / 16), n);
    }
}

}  // namespace
