// The viewer's exploring state over trees made in memory: a zoomed picture
// is the one a fresh start on that directory lays out, stepping back reuses
// the picture kept, and a rescanned tree keeps the zoom by names.
#include "app/explore.h"
#include "scene/Build.h"
#include "scene/scene_fixture.h"
#include "support/trees.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using trees::Shape;

// root ─ A ─ B ─ h 600, k 400
//          └ g 8000
//      └ f 1000
const Shape kB{"B", 1000, {{"h", 600}, {"k", 400}}};
const Shape kA{"A", 9000, {kB, {"g", 8000}}};
const Shape kRoot{"/r", 10000, {kA, {"f", 1000}}};

// The viewer's view and its explorer over a tree of its own.
struct Shown : View {
    explicit Shown(const Shape& shape) : tree(trees::make(shape)) {
        root = tree->getRoot();
        depth = trees::depthBelow(root);
        scene = buildScene(root, depth, trees::entriesBelow(root), 2);
        hitTest = HitTest(scene.btnr);
        beginExplorer(explorer, root->getName(), root, 1, 2, nullptr, false);
    }
    ~Shown() { releaseExplorer(explorer); }
    ShownView view() { return ShownView{*this, prepared}; }
    const Tree::SNode* child(const Tree::SNode* of, const char* name) const {
        for (unsigned i = 0; i < of->getNbChild(); ++i)
            if (std::string(of->getChild(static_cast<int>(i))->getName()) == name)
                return of->getChild(static_cast<int>(i));
        return nullptr;
    }
    std::unique_ptr<Tree> tree;
    PreparedFrame prepared;
    Explorer explorer;
};

// What a fresh start on a directory of this shape lays out.
Scene fresh(const Shape& shape) {
    std::unique_ptr<Tree> tree = trees::make(shape);
    return buildScene(tree->getRoot(), trees::depthBelow(tree->getRoot()), 0, 1);
}

TEST(ExploreWindow, ZoomedPicturesAreThoseOfAFreshStartAndBackReusesTheKeptOnes) {
    Shown s(kRoot);
    const Tree::SNode* A = s.child(s.root, "A");
    const Tree::SNode* B = s.child(A, "B");
    std::uint64_t rootSerial = s.scene.serial();

    ASSERT_TRUE(showChain(s.explorer, s.view(), {A}));
    EXPECT_EQ(s.root, A);
    EXPECT_EQ(s.depth, 2);
    EXPECT_TRUE(sameRecords(s.scene, fresh(kA)));
    EXPECT_EQ(shownPath(s.explorer, s.root), "/r/A");
    std::uint64_t aSerial = s.scene.serial();
    // The hit test waits for the first frame, or for whatever needs it.
    EXPECT_TRUE(s.hitTestDue);
    EXPECT_EQ(s.hitTest.size(), 0u);
    makeHitTest(s.explorer, s.view());
    EXPECT_FALSE(s.hitTestDue);
    EXPECT_EQ(s.hitTest.size(), static_cast<std::size_t>(s.scene.btnr.count()));

    ASSERT_TRUE(showChain(s.explorer, s.view(), {A, B}));
    EXPECT_TRUE(sameRecords(s.scene, fresh(kB)));
    EXPECT_EQ(s.depth, 1);
    EXPECT_EQ(shownPath(s.explorer, s.root), "/r/A/B");
    std::uint64_t bSerial = s.scene.serial();

    // Back up: the pictures laid out on the way down, not new ones.
    ASSERT_TRUE(zoomUp(s.explorer, s.view()));
    EXPECT_EQ(s.scene.serial(), aSerial);
    EXPECT_TRUE(sameRecords(s.scene, fresh(kA)));
    ASSERT_TRUE(zoomHome(s.explorer, s.view()));
    EXPECT_EQ(s.scene.serial(), rootSerial);
    EXPECT_EQ(s.root, s.tree->getRoot());
    EXPECT_EQ(s.depth, 3);
    EXPECT_FALSE(zoomHome(s.explorer, s.view()));
    EXPECT_FALSE(zoomUp(s.explorer, s.view()));

    // Home, then A and B again: the pictures just left, among the recent
    // ones, not new ones.
    ASSERT_TRUE(showChain(s.explorer, s.view(), {A, B}));
    EXPECT_EQ(s.scene.serial(), bSerial);
    ASSERT_TRUE(zoomUp(s.explorer, s.view()));
    EXPECT_EQ(s.scene.serial(), aSerial);
    EXPECT_EQ(s.root, A);
    EXPECT_EQ(s.depth, 2);
    EXPECT_FALSE(showChain(s.explorer, s.view(), {A}));
    EXPECT_LE(s.explorer.recent.size(), kRecentViews);

    // Two levels at once from a fresh start, then up: A is laid out anew,
    // the same records.
    Shown t(kRoot);
    const Tree::SNode* tA = t.child(t.root, "A");
    ASSERT_TRUE(showChain(t.explorer, t.view(), {tA, t.child(tA, "B")}));
    std::uint64_t before = t.scene.serial();
    ASSERT_TRUE(zoomUp(t.explorer, t.view()));
    EXPECT_GT(t.scene.serial(), before);
    EXPECT_TRUE(sameRecords(t.scene, fresh(kA)));
}

// Zooms into directories of many sizes, back and again, far beyond the
// pictures kept: each picture is a fresh start's, its counts those of the
// directory, whichever memory of the pictures given up it was laid out in.
TEST(ExploreWindow, ManyZoomsEachGiveAFreshStartsPicture) {
    auto tree = std::make_unique<Tree>();
    Tree::SNode* top = tree->addRoot("/many");
    for (unsigned d = 0; d < 6; ++d) {
        char name[16];
        std::snprintf(name, sizeof name, "d%u", d);
        Tree::SNode* dir = top->addChild(name);
        Tree::SNode* inner = dir->addChild("inner");
        unsigned files = d % 2 == 0 ? 40 + 900 * d : 7 * d + 1;
        for (unsigned f = 0; f < files; ++f) {
            std::snprintf(name, sizeof name, "f%u", f);
            Tree::SNode* file = (f % 3 == 0 ? inner : dir)->addChild(name);
            file->weight = (f * 37) % 101;
            inner->weight += f % 3 == 0 ? file->weight : 0;
        }
        for (unsigned i = 0; i < dir->getNbChild(); ++i) dir->weight += dir->getChild(static_cast<int>(i))->weight;
        top->weight += dir->weight;
    }
    Shown s(kRoot);
    s.root = top;
    s.depth = trees::depthBelow(top);
    s.scene = buildScene(top, s.depth, 0, 2);
    s.hitTest = HitTest(s.scene.btnr);
    beginExplorer(s.explorer, "/many", top, 1, 3, nullptr, false);
    for (int round = 0; round < 3; ++round) {
        for (unsigned d = 0; d < top->getNbChild(); ++d) {
            const Tree::SNode* dir = top->getChild(static_cast<int>(d));
            const Tree::SNode* inner = dir->getChild(0);
            SCOPED_TRACE(std::string(dir->getName()) + ", round " + std::to_string(round));
            ASSERT_TRUE(showChain(s.explorer, s.view(), round == 1 ? std::vector{dir, inner} : std::vector{dir}));
            if (round == 1) {
                EXPECT_TRUE(sameRecords(s.scene, buildScene(inner, trees::depthBelow(inner), 0, 1)));
                ASSERT_TRUE(zoomUp(s.explorer, s.view()));
            }
            EXPECT_TRUE(sameRecords(s.scene, buildScene(dir, trees::depthBelow(dir), 0, 1)));
            EXPECT_EQ(s.depth, trees::depthBelow(dir));
            EXPECT_TRUE(s.explorer.counted);
            EXPECT_EQ(s.explorer.counts.all(), trees::entriesBelow(dir));
            EXPECT_EQ(s.explorer.counts.directories, 1u);
            makeHitTest(s.explorer, s.view());
            EXPECT_EQ(s.hitTest.size(), 2 * trees::entriesBelow(dir));
            ASSERT_TRUE(zoomHome(s.explorer, s.view()));
            EXPECT_EQ(s.root, top);
        }
    }
    EXPECT_LE(s.explorer.recent.size(), kRecentViews);
}

TEST(ExploreWindow, RightClicksThatWouldNotChangeTheRootDoNothing) {
    Shown s(kRoot);
    std::uint64_t serial = s.scene.serial();
    // The empty quarter; the root's file f in the diagram, at the span's end
    // (0.9, -0.367), whose directory is the root.
    EXPECT_FALSE(zoomAt(s.explorer, s.view(), 100, 100));
    EXPECT_FALSE(zoomAt(s.explorer, s.view(), 730, 525));
    EXPECT_EQ(s.scene.serial(), serial);
    // A's box in the diagram, at (-0.09, -0.367).
    EXPECT_TRUE(zoomAt(s.explorer, s.view(), 349, 525));
    EXPECT_EQ(std::string(s.root->getName()), "A");
}

TEST(ExploreWindow, ARescannedTreeKeepsTheZoomByNamesOrGoesBackToTheRoot) {
    Shown s(kRoot);
    const Tree::SNode* A = s.child(s.root, "A");
    ASSERT_TRUE(showChain(s.explorer, s.view(), {A, s.child(A, "B")}));
    // B changed: one file more.
    const Shape changedB{"B", 1500, {{"h", 600}, {"k", 400}, {"new", 500}}};
    const Shape changedA{"A", 9500, {changedB, {"g", 8000}}};
    ScannedTree scanned;
    scanned.tree = trees::make({"/r", 10500, {{"f", 1000}, changedA}});
    scanned.depth = 3;
    swapTree(s.explorer, s.view(), std::move(scanned));
    EXPECT_EQ(shownPath(s.explorer, s.root), "/r/A/B");
    EXPECT_TRUE(sameRecords(s.scene, fresh(changedB)));
    EXPECT_EQ(s.explorer.scannedRoot, s.explorer.ownTree->getRoot());
    // Home reaches the new tree's root.
    ASSERT_TRUE(zoomHome(s.explorer, s.view()));
    EXPECT_EQ(s.root, s.explorer.ownTree->getRoot());
    EXPECT_TRUE(sameRecords(s.scene, fresh({"/r", 10500, {{"f", 1000}, changedA}})));

    // B gone (A still there): back to the root, not to A.
    ASSERT_TRUE(showChain(s.explorer, s.view(), {s.child(s.root, "A"), s.child(s.child(s.root, "A"), "B")}));
    const Shape without{"/r", 9000, {{"A", 8000, {{"g", 8000}}}, {"f", 1000}}};
    scanned.tree = trees::make(without);
    scanned.depth = 2;
    swapTree(s.explorer, s.view(), std::move(scanned));
    EXPECT_TRUE(s.explorer.chain.empty());
    EXPECT_EQ(s.root, s.explorer.scannedRoot);
    EXPECT_TRUE(sameRecords(s.scene, fresh(without)));
}

}  // namespace
