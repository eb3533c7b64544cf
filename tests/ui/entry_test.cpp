// What a click tells the command about its entry: the facts of a button's
// node (path, size, type) and the environment the command gets them in.
#include "click_fixture.h"
#include "platform/process.h"
#include "scene/Layouts.h"
#include "scene/Scene.h"
#include "support/trees.h"
#include "ui/Click.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using trees::Shape;

// A tree laid out as the viewer lays it out, with its hit test.
struct LaidOut {
    // The treemap's buttons go into the list first and the diagram's after them, an order button()
    // depends on. The hit test is made last because it must cover both layouts.
    explicit LaidOut(const Shape& shape) : tree(trees::make(shape)) {
        const Tree::SNode* root = tree->getRoot();
        float depth = trees::depthBelow(root);
        treemap(scene, root, depth);
        base(scene, root, depth);
        hit = HitTest(scene.btnr);
    }
    // The index of the first (treemap) or last (diagram) button named `name`.
    std::size_t button(const std::string& name, bool diagram = false) const {
        // The size stands for "not found", so callers check that the index is below it before they
        // use it.
        std::size_t found = hit.size();
        for (std::size_t i = 0; i < hit.size(); ++i) {
            // A button holds at most kButtonNameSize - 1 characters of a name, so the wanted name
            // is cut to that length before it is compared. Compared whole, a name too long for a
            // button would never match.
            if (name.compare(0, kButtonNameSize - 1, scene.btnr[i].name) != 0) continue;
            found = i;
            // A node has one button in each layout. The first match is the treemap's; for the
            // diagram the search runs on, and the last match stands. This needs names that are
            // unique in the tree once cut.
            if (!diagram) break;
        }
        return found;
    }
    const Tree::SNode* root() const { return tree->getRoot(); }
    std::unique_ptr<Tree> tree;
    Scene scene;
    HitTest hit;
};

// The leaf type a test gives: the path it was asked about, then a word.
std::vector<std::string> asked;
// Answers without looking at the disk, so the paths in the table need not exist. The calls pile up
// in `asked`, which a test has to clear before it counts them.
const char* fakeLeafType(const char* path) {
    asked.push_back(path);
    return "link";
}

const std::string kLong(255, 'L');

// Runs each case through both buttons of the node, first with a function that tells a leaf's type
// and then without one.
TEST(EntryFacts, PathSizeAndTypeOfTheButtonsNode) {
    struct Case {
        const char* what;
        const char* root;
        std::string entry;     // the button's node, by name
        std::string path;      // ARBO_PATH
        const char* size;      // ARBO_SIZE
        const char* type;      // ARBO_TYPE, fakeLeafType giving "link" for a leaf
    };
    // The paths show how root and names are joined: a slash is added only when the root is not
    // empty and does not already end in one, and slashes already there are kept. The size is
    // written out in full, so 1.2345678901234568e29 becomes the 30 digits of the double's exact
    // value.
    const Case cases[] = {
        {"a directory: the sum", "/tmp/t", "docs", "/tmp/t/docs", "4000", "dir"},
        {"a file two levels down", "/tmp/t", "a.txt", "/tmp/t/docs/a.txt", "3000", "link"},
        {"the root /: no second slash", "/", "a.txt", "/docs/a.txt", "3000", "link"},
        {"a root ending in /", "rel/", "docs", "rel/docs", "4000", "dir"},
        {"a root ending in two /", "rel//", "docs", "rel//docs", "4000", "dir"},
        {"the working directory: below the root alone", "", "a.txt", "docs/a.txt", "3000", "link"},
        {"a relative root", "x", "b\n$(touch pwned)\xff", "x/docs/b\n$(touch pwned)\xff", "1000", "link"},
        {"a full 255-byte name", "/t", kLong, "/t/" + kLong, "0", "link"},
        {"no exponent", "/t", "huge", "/t/huge", "123456789012345677877719597056", "link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One tree serves all the cases, with only the root's name changing. The name with a line
        // feed, shell syntax and a byte that is not UTF-8 has to come back byte for byte.
        LaidOut view({c.root,
                      0,
                      {{"docs", 0, {{"a.txt", 3000}, {"b\n$(touch pwned)\xff", 1000}}},
                       {kLong.c_str(), 0},
                       {"huge", 1.2345678901234568e29}}});
        // Child 0 is docs, and 4000 is the 3000 and 1000 of its two files. The weight is set after
        // the layout, and the expected size is the node's weight at the time of the call.
        view.tree->getRoot()->getChild(0)->weight = 4000;  // as the sums make it
        for (bool diagram : {false, true}) {
            SCOPED_TRACE(diagram ? "diagram button" : "treemap button");
            std::size_t index = view.button(c.entry, diagram);
            ASSERT_LT(index, view.hit.size());
            asked.clear();
            EntryFacts facts;
            ASSERT_TRUE(entryFacts(view.hit, view.root(), index, fakeLeafType, &facts));
            EXPECT_EQ(facts.path, c.path);
            EXPECT_EQ(facts.size, c.size);
            EXPECT_STREQ(facts.type, c.type);
            // The disk is asked only about an entry without children.
            EXPECT_EQ(asked, std::string(c.type) == "dir" ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.path});
            // Without a function to ask, a leaf is called "file", while an entry with children is
            // still "dir". The same `facts` is used again, so the type from the call before must
            // be overwritten.
            ASSERT_TRUE(entryFacts(view.hit, view.root(), index, nullptr, &facts));
            EXPECT_STREQ(facts.type, std::string(c.type) == "dir" ? "dir" : "file");
        }
    }
}

// A refused call returns false and leaves the caller's facts as they were, which the marker path
// makes visible.
TEST(EntryFacts, NoFactsWithoutTheButtonsNode) {
    LaidOut view({"/t", 3, {{"a", 1}, {"b", 2}}});
    // Has the same shape as `view`, so index 0 is valid in both trees. Only the names tell them
    // apart: the button says x where the node found is a.
    LaidOut other({"/t", 3, {{"x", 1}, {"y", 2}}});
    EntryFacts facts;
    facts.path = "untouched";
    struct Case {
        const char* what;
        // Held by reference, so no hit test is copied. The temporary HitTest{} of the last case
        // lives as long as `cases`, because brace initialisation of an aggregate extends its life
        // to that of the reference.
        const HitTest& hit;
        const Tree::SNode* root;
        std::size_t index;
    };
    const Case cases[] = {
        {"no root", view.hit, nullptr, 0},
        {"no button there", view.hit, view.root(), view.hit.size()},
        {"far beyond", view.hit, view.root(), 1000},
        {"a list laid out from another tree", other.hit, view.root(), 0},
        {"an empty list", HitTest{}, view.root(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(entryFacts(c.hit, c.root, c.index, nullptr, &facts));
        EXPECT_EQ(facts.path, "untouched");
    }
}

// Compares the two lookups over a grid that covers the scene from -1 to 1, empty places included.
// The step, 1/16, is exact in binary, so the loops reach 1.0 itself and try 33 by 33 points.
TEST(ChooseButton, GivesTheIndexChooseNameNames) {
    LaidOut view({"/t", 6, {{"a", 1}, {"d", 5, {{"e", 2}, {"f", 3}}}}});
    for (float x = -1.0f; x <= 1.0f; x += 0.0625f) {
        for (float y = -1.0f; y <= 1.0f; y += 0.0625f) {
            char chosen[kButtonNameSize];
            chooseName(view.hit, x, y, chosen);
            std::size_t index = chooseButton(view.hit, x, y);
            // Null means that no button lies at the point, the case for which chooseName writes
            // kNoZone.
            const char* name = buttonName(view.hit, index);
            EXPECT_STREQ(chosen, name != nullptr ? name : kNoZone) << x << "," << y;
        }
    }
    EXPECT_EQ(buttonName(view.hit, view.hit.size()), nullptr);
}

// The three variables as one run of the stub got them.
struct Seen {
    // Lists rather than single strings, so that an unset variable (no value) differs from an empty
    // one (one empty value), and a variable passed twice shows up.
    std::vector<std::string> path, size, type;
};
Seen seenIn(const std::vector<std::string>& run) {
    return {valuesOf(run, kPathVariable), valuesOf(run, kSizeVariable),
            valuesOf(run, kTypeVariable)};
}

TEST_F(Launch, ClickSetsTheEntrysVariablesForTheCommandOnly) {
    writeRecordingStub();
    // Values the viewer was started with never reach the command.
    setenv(kPathVariable, "stale", 1);
    setenv(kSizeVariable, "stale", 1);
    setenv(kTypeVariable, "stale", 1);
    // The long name is cut in the button but whole in the node, so this tree shows which of the
    // two each output comes from.
    LaidOut view({"/t", 4000, {{"docs", 4000, {{kLong.c_str(), 3000}, {"b", 1000}}}}});
    // Treemap: docs is the whole quarter, its two children rows of it; the
    // press at scene (0.5, 0.2) falls in the long name's lower row.
    afficher_entree(view.hit, view.root(), fakeLeafType, 576, 307);
    afficher_entree(view.hit, view.root(), fakeLeafType, 100, 100);  // upper-left quarter: nothing
    afficher_nom(view.hit, 576, 307);                                // the name alone
    // Each run leaves its argument count, 1, and then the argument. The argument is the button's
    // cut name, or kNoZone for the press that hits nothing.
    EXPECT_EQ(fields(), (std::vector<std::string>{"1", kLong.substr(0, kButtonNameSize - 1), "1", kNoZone, "1",
                                                  kLong.substr(0, kButtonNameSize - 1)}));
    auto runs = envRuns();
    ASSERT_EQ(runs.size(), 3u);
    Seen entry = seenIn(runs[0]);
    // Unlike the argument, the path carries the whole 255-byte name.
    EXPECT_EQ(entry.path, std::vector<std::string>{"/t/docs/" + kLong});
    EXPECT_EQ(entry.size, std::vector<std::string>{"3000"});
    EXPECT_EQ(entry.type, std::vector<std::string>{"link"});
    // Run 1 hit no button and run 2 passed the name alone. Both started from an environment
    // holding "stale", so empty lists mean the variables were taken out and not merely left unset.
    for (std::size_t run : {1u, 2u}) {
        SCOPED_TRACE(run);
        Seen none = seenIn(runs[run]);
        EXPECT_TRUE(none.path.empty() && none.size.empty() && none.type.empty());
    }
    // The viewer's own environment is as it was.
    for (const char* name : {kPathVariable, kSizeVariable, kTypeVariable}) {
        ASSERT_NE(std::getenv(name), nullptr);
        EXPECT_STREQ(std::getenv(name), "stale");
        // The fixture puts back only the variables it set itself, so these would otherwise leak
        // into later tests of the same process.
        unsetenv(name);
    }
}

TEST_F(Launch, EnvironmentChangesReachTheCommandAlone) {
    writeRecordingStub();
    setenv("ARBO_T_KEPT", "kept", 1);
    setenv("ARBO_T_GONE", "gone", 1);
    setenv("ARBO_T_OLD", "old", 1);
    struct Case {
        const char* what;
        // A null value removes the variable; an empty string sets it to nothing.
        std::vector<EnvironmentChange> changes;
        // An empty list expects the variable to be absent, while a list holding "" expects it to
        // be set and empty.
        std::vector<std::pair<const char*, std::vector<std::string>>> expected;
    };
    const Case cases[] = {
        {"nothing changed", {}, {{"ARBO_T_KEPT", {"kept"}}, {"ARBO_T_GONE", {"gone"}}, {"ARBO_T_NEW", {}}}},
        {"set, replace, remove",
         {{"ARBO_T_NEW", "a\nb $(touch pwned) \xff"}, {"ARBO_T_OLD", "new"}, {"ARBO_T_GONE", nullptr}},
         {{"ARBO_T_KEPT", {"kept"}},
          {"ARBO_T_NEW", {"a\nb $(touch pwned) \xff"}},
          {"ARBO_T_OLD", {"new"}},
          {"ARBO_T_GONE", {}}}},
        {"removing what isn't there", {{"ARBO_T_NONE", nullptr}}, {{"ARBO_T_NONE", {}}, {"ARBO_T_KEPT", {"kept"}}}},
        {"the last change of a name wins",
         {{"ARBO_T_NEW", "1"}, {"ARBO_T_NEW", nullptr}, {"ARBO_T_OLD", nullptr}, {"ARBO_T_OLD", "2"}},
         {{"ARBO_T_NEW", {}}, {"ARBO_T_OLD", {"2"}}}},
        {"an empty value is a value", {{"ARBO_T_NEW", ""}}, {{"ARBO_T_NEW", {""}}}},
        {"a name with = or no name is ignored",
         {{"ARBO_T_KEPT=x", "y"}, {"", "z"}, {nullptr, "w"}},
         {{"ARBO_T_KEPT", {"kept"}}, {"ARBO_T_KEPT=x", {}}}},
        {"a prefix of a name is another name", {{"ARBO_T_KEP", nullptr}}, {{"ARBO_T_KEPT", {"kept"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stub appends to one record for the whole test, so the count before the run shows
        // that exactly one was added and that the last one belongs to this case. Before the first
        // run there is no record, which reads as zero runs.
        std::size_t before = envRuns().size();
        EXPECT_EQ(RunCommandAndWait("afficher", "x", c.changes.data(), c.changes.size()), 0);
        auto runs = envRuns();
        ASSERT_EQ(runs.size(), before + 1);
        // For the name "ARBO_T_KEPT=x" this looks for an entry starting with "ARBO_T_KEPT=x=",
        // which is what a change that was not ignored would have left.
        for (const auto& [name, values] : c.expected) EXPECT_EQ(valuesOf(runs.back(), name), values) << name;
    }
    // A null list with a count of one is refused with -1.
    EXPECT_EQ(RunCommandAndWait("afficher", "x", nullptr, 1), -1);
    // The cases replaced ARBO_T_OLD, removed ARBO_T_GONE and set ARBO_T_NEW for the command; none
    // of that may show in this process.
    EXPECT_STREQ(std::getenv("ARBO_T_OLD"), "old");
    EXPECT_STREQ(std::getenv("ARBO_T_GONE"), "gone");
    EXPECT_EQ(std::getenv("ARBO_T_NEW"), nullptr);
    // Had a shell run the $(touch pwned) inside a value, a file would now lie in the working
    // directory.
    EXPECT_EQ(workEntries(), std::vector<std::string>{});
    for (const char* name : {"ARBO_T_KEPT", "ARBO_T_GONE", "ARBO_T_OLD"}) unsetenv(name);
}

}  // namespace
