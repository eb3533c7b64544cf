// What the panel says and where a right click zooms: sizes in units, text
// made safe to draw and cut to fit, the innermost directory at a button, the
// facts of the entry pointed at.
#include "scene/Layouts.h"
#include "scene/Scene.h"
#include "support/trees.h"
#include "scene/ButtonNodes.h"
#include "ui/Explore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using trees::Shape;

TEST(Explore, SizesInUnitsAndDigits) {
    struct Case {
        double bytes;
        const char* human;
        const char* digits;
    };
    // The unit is chosen after rounding: 1023.96 KiB would print as 1024.0, so it moves up to 1.0
    // MiB. Digits are rounded to whole bytes, as 1288490188.8 to 1,288,490,189. EiB is the largest
    // unit here, so 1e30 keeps a long number before it. Negative, NaN and infinite sizes all read
    // as zero.
    const Case cases[] = {
        {0, "0 B", "0"},
        {1, "1 B", "1"},
        {999, "999 B", "999"},
        {1000, "1000 B", "1,000"},  // below 1024 no unit makes it shorter
        {1023, "1023 B", "1,023"},
        {1024, "1.0 KiB", "1,024"},
        {1536, "1.5 KiB", "1,536"},
        {1023.96 * 1024, "1.0 MiB", "1,048,535"},  // never "1024.0 KiB"
        {1288490188.8, "1.2 GiB", "1,288,490,189"},
        {1e30, "867361737988.4 EiB", "1,000,000,000,000,000,019,884,624,838,656"},
        {-5, "0 B", "0"},
        {std::numeric_limits<double>::quiet_NaN(), "0 B", "0"},
        {std::numeric_limits<double>::infinity(), "0 B", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(humanSize(c.bytes), c.human);
        EXPECT_EQ(groupedDigits(c.bytes), c.digits);
    }
}

TEST(Explore, TextThatIsNotUtf8OrControlIsReplaced) {
    // The UTF-8 form of U+FFFD, the replacement character.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // A sequence that starts well but is cut short gives one replacement, as E2 82 does. Where the
    // second byte can't follow the first, as in E0 80 AF, each byte gets its own, so three. The
    // literal "a\xFF" "b" is split because the escape would otherwise take the b as another hex
    // digit.
    const Case cases[] = {
        {"ASCII", "plain.txt", "plain.txt"},
        {"two-, three-, four-byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a lone byte", "a\xFF" "b", "a" + fffd + "b"},
        {"a stray continuation", "\x80x", fffd + "x"},
        {"an overlong slash", "\xC0\xAF", fffd + fffd},
        {"an overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"a surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"a cut sequence: one replacement", "\xE2\x82", fffd},
        {"a cut sequence before ASCII", "\xF0\x9F\x98z", fffd + "z"},
        {"a line feed and a tab", "a\nb\tc\x7F", "a" + fffd + "b" + fffd + "c" + fffd},
        {"an empty name", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(displayText(c.in), c.out);
    }
}

// One unit per code point: "…" counts one.
int codePoints(const std::string& text, const void*) {
    int n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so the five bytes of "é€" count
    // as 2.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(Explore, LongTextIsCutWithAnEllipsis) {
    const std::string dots = "\xE2\x80\xA6";
    struct Case {
        std::string text;
        int width;
        std::string end;    // fitFromEnd
        std::string start;  // fitFromStart
    };
    // The ellipsis takes part of the width: at 5, four characters of the path remain beside it. At
    // 0 it is still returned, though it does not fit. fitFromEnd keeps the end of the text and
    // fitFromStart its beginning.
    const Case cases[] = {
        {"/a/b/c", 6, "/a/b/c", "/a/b/c"},
        {"/a/b/c", 5, dots + "/b/c", "/a/b" + dots},
        {"/a/b/c", 2, dots + "c", "/" + dots},
        {"/a/b/c", 1, dots, dots},
        {"/a/b/c", 0, dots, dots},
        {"x/\xC3\xA9\xE2\x82\xAC", 3, dots + "\xC3\xA9\xE2\x82\xAC", "x/" + dots},  // whole code points only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
        // The null pointer is the context handed on to the measuring function, which codePoints
        // ignores.
        EXPECT_EQ(fitFromEnd(c.text, c.width, codePoints, nullptr), c.end);
        EXPECT_EQ(fitFromStart(c.text, c.width, codePoints, nullptr), c.start);
    }
}

// root (10000) ─ A (9000) ─ B (1000) ─ h 600, k 400
//                        └ g 8000
//              └ f 1000
//              └ empty (a leaf)
Shape kShape{"/r",
             10000,
             {{"A", 9000, {{"B", 1000, {{"h", 600}, {"k", 400}}}, {"g", 8000}}}, {"f", 1000}, {"empty", 0}}};

// The unnamed namespace keeps this type local, so another test file can have a LaidOut with other
// members.
struct LaidOut {
    // The treemap is laid out before the diagram, which fixes the order of the indices buttons()
    // returns. The hit test is taken once both are in the list.
    explicit LaidOut(const Shape& shape) : tree(trees::make(shape)) {
        const Tree::SNode* root = tree->getRoot();
        float depth = trees::depthBelow(root);
        treemap(scene, root, depth);
        base(scene, root, depth);
        hit = HitTest(scene.btnr);
    }
    // Every button (treemap and diagram) of the node named `name`.
    std::vector<std::size_t> buttons(const std::string& name) const {
        // For a name used once, element 0 is the treemap's button and element 1 the diagram's.
        // Names are compared whole, so this finds only names short enough to be stored uncut.
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < hit.size(); ++i)
            if (name == scene.btnr[i].name) found.push_back(i);
        return found;
    }
    const Tree::SNode* root() const { return tree->getRoot(); }
    std::unique_ptr<Tree> tree;
    Scene scene;
    HitTest hit;
};

// With an empty root path the join gives just the names below the root, such as "A/B", and an
// empty chain gives "".
std::string names(const std::vector<const Tree::SNode*>& chain) { return joinPath("", chain); }

TEST(Explore, TheInnermostDirectoryAtAButton) {
    LaidOut view(kShape);
    struct Case {
        const char* entry;
        bool found;
        const char* chain;
    };
    // False goes with an empty chain: the nearest directory is the root already shown, so there is
    // nowhere to zoom. The entry named empty has no children and so counts as a file of the root.
    const Case cases[] = {
        {"A", true, "A"},    // a directory is itself
        {"B", true, "A/B"},  // two levels at once
        {"g", true, "A"},    // a file: the directory holding it
        {"h", true, "A/B"},
        {"f", false, ""},    // a file of the root: the root, no change
        {"empty", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::vector<std::size_t> buttons = view.buttons(c.entry);
        ASSERT_EQ(buttons.size(), 2u);  // one in the treemap, one in the diagram
        for (std::size_t index : buttons) {
            std::vector<const Tree::SNode*> chain;
            EXPECT_EQ(directoryAt(view.root(), index, chain), c.found);
            EXPECT_EQ(names(chain), c.chain);
        }
    }
    std::vector<const Tree::SNode*> chain;
    // The index just past the last button and a missing root both find nothing.
    EXPECT_FALSE(directoryAt(view.root(), view.hit.size(), chain));
    EXPECT_FALSE(directoryAt(nullptr, 0, chain));
}

// Holds the index built once per root against buttonChain, which serves as the reference.
TEST(Explore, TheNodeIndexFindsWhatTheWalkFinds) {
    // In "leaves first" the leaves x and y are mixed with d and z, which have children. The
    // diagram takes the latter first while the treemap keeps the listing order, so the two halves
    // of the button list differ. The root without entries has no buttons, and the loop below then
    // tries index 0 alone.
    const Shape shapes[] = {
        kShape,
        {"only leaves", 3, {{"a", 1}, {"b", 1}, {"c", 1}}},
        {"leaves first", 6, {{"x", 1}, {"d", 3, {{"e", 1}, {"f", 2, {{"g", 2}}}}}, {"y", 1}, {"z", 1, {{"w", 1}}}}},
        {"empty", 0},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        LaidOut view(shape);
        NodeIndex nodes(view.root());
        std::vector<const Tree::SNode*> walked;
        std::vector<const Tree::SNode*> indexed;
        // Every button, and the first index beyond them.
        for (std::size_t i = 0; i <= view.hit.size(); ++i) {
            SCOPED_TRACE(i);
            bool found = buttonChain(view.root(), i, walked);
            EXPECT_EQ(nodes.chain(i, indexed), found);
            // Compared on failure too: buttonChain empties its chain then, and the index must do
            // the same. Both vectors are reused from one button to the next, so leftovers would
            // show.
            EXPECT_EQ(indexed, walked);
        }
    }
}

TEST(Explore, TheEntryPointedAtAndTheLines) {
    LaidOut view(kShape);
    std::vector<std::string> asked;
    // A lambda without captures converts to a plain function pointer, and it can still reach a
    // static variable. The pointer is set again on the next line because a static is initialised
    // only once, while `asked` is new each time the test runs.
    static std::vector<std::string>* seen = nullptr;
    seen = &asked;
    LeafType link = [](const char* path) {
        seen->push_back(path);
        return "link";
    };
    // Element 0 is the treemap's button; the directory further down is asked for through its
    // diagram button, so both halves of the list are used.
    PointedFacts h = pointedFacts(view.hit, view.root(), "/shown", view.buttons("h")[0], link);
    ASSERT_TRUE(h.known);
    EXPECT_EQ(h.below, "A/B/h");
    EXPECT_STREQ(h.type, "symbolic link");
    EXPECT_EQ(asked, std::vector<std::string>{"/shown/A/B/h"});  // the disk is asked by the full path
    EXPECT_EQ(h.size, 600);
    // The weights come from the tree above: B, which holds h, weighs 1000 and the root 10000.
    EXPECT_EQ(h.parent, 1000);
    EXPECT_EQ(h.whole, 10000);

    asked.clear();
    PointedFacts a = pointedFacts(view.hit, view.root(), "/shown", view.buttons("A")[1], link);
    ASSERT_TRUE(a.known);
    EXPECT_STREQ(a.type, "directory");
    // Only direct children count: B and g, not the h and k inside B.
    EXPECT_EQ(a.entries, 2u);
    EXPECT_TRUE(asked.empty());  // nothing to ask of a directory with entries

    EXPECT_FALSE(pointedFacts(view.hit, view.root(), "/shown", view.hit.size(), link).known);
    // A hit test of another tree: the node's name differs from the button's.
    LaidOut other({"/o", 2, {{"x", 1}, {"y", 1}}});
    EXPECT_FALSE(pointedFacts(other.hit, view.root(), "/shown", 0, nullptr).known);

    // The path ends in a byte that is not UTF-8, to show that the panel's lines pass through the
    // replacement of unreadable text.
    RootFacts root;
    root.path = "/shown/\xFF";
    root.total = 10000;
    root.counts = countEntries(view.root());
    // A and B; the root itself is not counted.
    EXPECT_EQ(root.counts.directories, 2u);
    // The entries without children: h, k, g, f and empty.
    EXPECT_EQ(root.counts.others, 5u);
    // Levels below the node given: A, B, then h makes 3. Counted from A it is 2, and from the leaf
    // f it is 0.
    EXPECT_EQ(root.counts.deepest, 3u);
    EXPECT_EQ(countEntries(view.root()->getChild(0)).deepest, 2u);
    EXPECT_EQ(countEntries(view.root()->getChild(1)).deepest, 0u);
    std::vector<std::string> lines;
    for (const PanelLine& l : infoLines(root, h)) lines.push_back(l.text);
    // 10000 / 1024 is 9.77, shown as 9.8 KiB. The shares of h are 600 of 1000 and 600 of 10000.
    // Empty strings are the blank lines between the root, the entry and the hint.
    const std::vector<std::string> expected = {
        "/shown/\xEF\xBF\xBD",
        "9.8 KiB (10,000 bytes), apparent sizes",
        "5 files, 2 directories",
        "",
        "A/B/h",
        "symbolic link, 600 B (600 bytes)",
        "60.0 % of its directory, 6.0 % of the whole",
        "",
        "? or F1: keys and mouse",
    };
    EXPECT_EQ(lines, expected);
    // Replaces the words "apparent sizes" that stood there by default.
    root.weighing = "disk usage";
    a.parent = 0;  // an empty parent: no share to tell
    lines.clear();
    for (const PanelLine& l : infoLines(root, a)) lines.push_back(l.text);
    EXPECT_EQ(lines[1], "9.8 KiB (10,000 bytes), disk usage");
    // A directory tells its number of entries. Its share of the whole, 9000 of 10000, is still
    // given when the parent's size is zero and only the first share becomes a dash.
    EXPECT_EQ(lines[5], "directory, 2 entries, 8.8 KiB (9,000 bytes)");
    EXPECT_EQ(lines[6], "- of its directory, 90.0 % of the whole");
    // Nothing pointed at: the root's lines and the hint.
    EXPECT_EQ(infoLines(root, PointedFacts{}).size(), 5u);
}

// The zoomed root's node is named only "B", so the path has to come from the argument and not from
// the node.
TEST(Explore, ClickFactsOfAZoomedRootStartWithItsFullPath) {
    LaidOut view({"B", 1000, {{"h", 600}, {"k", 400}}});
    EntryFacts facts;
    ASSERT_TRUE(entryFacts(view.hit, view.root(), "/r/A/B", view.buttons("k")[0], nullptr, &facts));
    EXPECT_EQ(facts.path, "/r/A/B/k");
    // A root path of "/" takes no second slash, as when the path comes from the root's name.
    ASSERT_TRUE(entryFacts(view.hit, view.root(), "/", view.buttons("k")[0], nullptr, &facts));
    EXPECT_EQ(facts.path, "/k");
}

}  // namespace
