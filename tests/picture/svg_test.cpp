// The SVG picture's records and titles against the scene they come from:
// each <g> stands for the record findVisibleParts keeps, in order, and its
// title names the very entry the click hit test finds for that record
// (buttonChain, a walk of its own); names escaped for XML whatever they hold.
#include "app/svg.h"
#include "scene/Build.h"
#include "scene/ButtonNodes.h"
#include "support/trees.h"
#include "ui/Explore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text of each <title> inside a <g>, in document order.
std::vector<std::string> groupTitles(const std::string& svg) {
    std::vector<std::string> titles;
    const std::string open = "<g><title>", close = "</title>";
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at)) {
        at += open.size();
        std::size_t end = svg.find(close, at);
        if (end == std::string::npos) break;
        titles.push_back(svg.substr(at, end - at));
    }
    return titles;
}

TEST(SvgPicture, EveryGroupIsAVisibleRecordTitledWithItsEntry) {
    for (unsigned seed : {1u, 2u, 3u}) {
        auto t = trees::random(seed, 3000, seed * 20);
        const Tree::SNode* root = t->getRoot();
        Scene scene = buildScene(root, trees::depthBelow(root), trees::entriesBelow(root), 2);
        VisibleParts parts = findVisibleParts(scene, 768, 768);
        std::string svg;
        appendSvg(scene, parts, root, "/base dir", 768, &svg);
        std::vector<std::string> titles = groupTitles(svg);
        ASSERT_EQ(titles.size(), parts.quads.size() + parts.lines.size()) << "seed " << seed;
        // Buttons: the treemap's one per quad, then the diagram's one per line.
        std::vector<std::size_t> buttons;
        for (const VisibleRecord& r : parts.quads) buttons.push_back(r.index);
        for (const VisibleRecord& r : parts.lines)
            buttons.push_back(static_cast<std::size_t>(scene.quadrilateres.count()) + r.index);
        std::vector<const Tree::SNode*> chain;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            ASSERT_TRUE(buttonChain(root, buttons[i], static_cast<std::size_t>(scene.btnr.count()), chain));
            const double bytes = chain.back()->weight;
            EXPECT_EQ(titles[i], xmlText(joinPath("/base dir", chain)) + "\n" + humanSize(bytes) + " (" +
                                     groupedDigits(bytes) + " bytes)")
                << "seed " << seed << ", group " << i;
        }
    }
}

TEST(SvgPicture, XmlTextIsWellFormedWhateverTheBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"a<b>&\"c'd", "a&lt;b&gt;&amp;&quot;c&apos;d"},
        {"]]>&amp;", "]]&gt;&amp;amp;"},
        {"tab\tline\nend\x1b\x7f", "tab\xEF\xBF\xBDline\xEF\xBF\xBD" "end\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bad\xff\xfe", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut\xc3", "cut\xEF\xBF\xBD"},
        {"surrogate\xed\xa0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"nonchar\xef\xbf\xbe\xef\xbf\xbf", "nonchar\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\xb3", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\xb3"},
    };
    for (const Case& c : cases) EXPECT_EQ(xmlText(c.in), c.out) << c.in;
}

}  // namespace
