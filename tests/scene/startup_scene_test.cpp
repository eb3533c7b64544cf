// Start-up on a real directory ends with a complete, finite scene.
#include "app/startup.h"
#include "scene/Build.h"
#include "scene/Scene.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Counts the node itself plus, by recursion, everything below it, so a leaf gives 1 and the root
// is included in the total.
int countNodes(Tree::SNode* n) {
    int total = 1;
    for (unsigned i = 0; i < n->getNbChild(); ++i) total += countNodes(n->getChild(static_cast<int>(i)));
    return total;
}

TEST(StartupScene, CountsAndFiniteCoordinates) {
    fixture::TempDir dir;
    fixture::makeDir(dir / "docs");
    fixture::makeFile(dir / "docs/a.txt", 1200);
    fixture::makeFile(dir / "docs/b.txt", 300);
    // Directories with nothing but empty files below them try the layouts on zero weights, where a
    // plain share of the total would be 0/0.
    fixture::makeDir(dir / "docs/empty-files");
    fixture::makeFile(dir / "docs/empty-files/1", 0);
    fixture::makeFile(dir / "docs/empty-files/2", 0);
    fixture::makeDir(dir / "media");
    // 5 GiB, more than 32 bits can hold.
    fixture::makeFile(dir / "media/big.iso", 5368709120ull);
    fixture::makeDir(dir / "nothing");
    fixture::makeDir(dir / "nothing/inside");
    fixture::makeFile(dir / "nothing/inside/zero", 0);
    fixture::makeLink("docs", dir / "link");
    fixture::makeFile(dir / std::string(200, 'n'), 10);

    // Must come before buildScene, whose arguments read the loaded tree.
    std::size_t entries = loadTree(dir.path(), 0);
    Scene scene = buildScene(tree->getRoot(), profmax_val, entries, 2);

    int n = countNodes(tree->getRoot());
    // The root, 5 directories, 7 files and the link, which counts as one node: the contents of
    // docs are not counted again through it.
    EXPECT_EQ(n, 14);
    const RecordList<SQuad>& quadrilateres = scene.quadrilateres;
    const RecordList<SLine>& lignes = scene.lignes;
    const RecordList<SButton>& btnr = scene.btnr;
    int countquadrilateres = quadrilateres.count();
    int countlignes = lignes.count();
    int countbtnr = btnr.count();
    // The root gets no rectangle and no line, hence 13 of each here, and 26 buttons.
    EXPECT_EQ(countquadrilateres, n - 1);
    EXPECT_EQ(countlignes, n - 1);
    EXPECT_EQ(countbtnr, 2 * (n - 1));
    for (int k = 0; k < countquadrilateres; ++k) {
        const SQuad& q = quadrilateres[k];
        // The first n - 1 buttons belong to the rectangles, in the same order; those of the lines
        // follow.
        const SButton& b = btnr[k];
        EXPECT_TRUE(std::isfinite(q.x1) && std::isfinite(q.y1) && std::isfinite(q.x2) && std::isfinite(q.y2) &&
                    std::isfinite(q.shade)) << k;
        EXPECT_TRUE(b.xmin == q.x1 && b.xmax == q.x2 && b.ymin == q.y1 && b.ymax == q.y2) << k;
    }
    for (int k = 0; k < countlignes; ++k) {
        const SLine& l = lignes[k];
        EXPECT_TRUE(std::isfinite(l.x1) && std::isfinite(l.y1) && std::isfinite(l.x2) && std::isfinite(l.y2)) << k;
        // Line ends lie within the diagram's span of -0.9 to 0.9, give or take float rounding.
        EXPECT_GE(l.x2, -0.9f - 1e-6f);
        EXPECT_LE(l.x2, 0.9f + 1e-6f);
    }
    for (int k = 0; k < countbtnr; ++k) EXPECT_LE(std::strlen(btnr[k].name), 151u);
}

}  // namespace
