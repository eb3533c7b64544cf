#include "app/explore.h"

#include "app/progress.h"
#include "app/startup.h"
#include "scan/Scanner.h"
#include "scene/Build.h"

#include "scene/Visible.h"

#include <cstdio>
#include <utility>

namespace {

// Swaps the shown view with `kept`, a move each way. A kept view was drawn:
// the parts prepared for the first frame of the one that leaves go.
void exchange(ShownView& shown, KeptView& kept) {
    shown.prepared = PreparedFrame{};
    std::swap(shown.view, static_cast<View&>(kept));
}

bool holdsRecords(const Scene& scene) {
    return scene.quadrilateres.room() + scene.lignes.room() + scene.btnr.room() != 0;
}

// A scene and its hit test no longer needed: the scene's lists become the
// spare when they have more room than it, and whatever is left over is
// freed apart.
void giveUp(Explorer& explorer, Scene&& scene, HitTest&& hitTest) {
    if (scene.btnr.room() > explorer.spare.btnr.room()) std::swap(scene, explorer.spare);
    if (holdsRecords(scene) || hitTest.size() != 0) explorer.disposal.drop(std::move(scene), std::move(hitTest));
}

void dropView(Explorer& explorer, KeptView& kept) {
    releaseSceneImage(kept.image);
    giveUp(explorer, std::move(kept.scene), std::move(kept.hitTest));
    kept = KeptView{};
}

// Keeps a view that leaves the chain among the recent ones, the oldest
// dropped beyond the bounds.
void retire(Explorer& explorer, KeptView&& view) {
    if (!view.built) return;
    if (static_cast<std::size_t>(view.scene.btnr.count()) > kRecentButtons) {
        dropView(explorer, view);
        return;
    }
    explorer.recent.insert(explorer.recent.begin(), std::move(view));
    std::size_t buttons = 0;
    std::size_t keep = 0;
    while (keep < explorer.recent.size() && keep < kRecentViews &&
           buttons + static_cast<std::size_t>(explorer.recent[keep].scene.btnr.count()) <= kRecentButtons)
        buttons += static_cast<std::size_t>(explorer.recent[keep++].scene.btnr.count());
    while (explorer.recent.size() > keep) {
        dropView(explorer, explorer.recent.back());
        explorer.recent.pop_back();
    }
}

void dropAll(Explorer& explorer, std::vector<KeptView>& views) {
    for (KeptView& v : views) dropView(explorer, v);
    views.clear();
}

// The shown root changed: what the panel knows of it is stale.
void forgetShown(Explorer& explorer) {
    explorer.notice.clear();
    explorer.counted = false;
    explorer.nodes.reset();
    explorer.pointedValid = false;
}

const Tree::SNode* nodeAt(const Explorer& explorer, const std::vector<const Tree::SNode*>& chain) {
    return chain.empty() ? explorer.scannedRoot : chain.back();
}

// Lays out the view of `root` into the shown fields, with the depth and the
// count a fresh start on the directory finds, so that the picture is the
// same. The scene shown until now is given up first, its lists the spare
// the layout may write into. The parts of the first frame are worked out
// now; the hit test waits until that frame is shown.
void build(Explorer& explorer, ShownView& shown, const Tree::SNode* root) {
    shown.prepared = PreparedFrame{};
    giveUp(explorer, std::move(shown.view.scene), std::move(shown.view.hitTest));
    shown.view.hitTest = HitTest();
    shown.view.root = root;
    SubtreeShape shape;
    shown.view.scene = buildSubtreeScene(root, explorer.layoutThreads, shape, &explorer.spare);
    // Lists the layout left are too large for the pictures likely next.
    if (holdsRecords(explorer.spare)) explorer.disposal.drop(std::move(explorer.spare), HitTest());
    explorer.spare = Scene();
    // profmax's value: one added per level, exact in a float.
    shown.view.depth = static_cast<float>(shape.deepest);
    shown.view.hitTestDue = true;
    int side = explorer.pictureSide;
    if (side > 0) {
        shown.prepared.parts = findVisibleParts(shown.view.scene, side, side, explorer.layoutThreads);
        shown.prepared.serial = shown.view.scene.serial();
        shown.prepared.side = side;
    }
    // The texture is kept for the next picture; the scene's new serial makes
    // drawScene draw it again.
    forgetSceneImage(shown.view.image);
    explorer.counts.directories = shape.directories;
    explorer.counts.others = shape.entries - shape.directories;
    explorer.counts.deepest = shape.deepest;
    explorer.counted = true;
}

}  // namespace

void Disposal::drop(Scene&& scene, HitTest&& hitTest) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (thread_.joinable() || (!ending_ && thread_.start([this] { run(); }))) {
            scenes_.push_back(std::move(scene));
            hitTests_.push_back(std::move(hitTest));
            wake_.notify_one();
            return;
        }
    }
    // No thread: freed here, as the caller's own would be.
    Scene gone = std::move(scene);
    HitTest goneHits = std::move(hitTest);
}

void Disposal::finish() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = false;
}

void Disposal::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return ending_ || !scenes_.empty(); });
        if (scenes_.empty()) return;
        std::vector<Scene> scenes = std::move(scenes_);
        std::vector<HitTest> hitTests = std::move(hitTests_);
        scenes_.clear();
        hitTests_.clear();
        hold.unlock();
        scenes.clear();
        hitTests.clear();
        hold.lock();
    }
}

void beginExplorer(Explorer& explorer, const std::string& scannedPath, const Tree::SNode* scannedRoot,
                   unsigned scanThreads, unsigned layoutThreads, LeafType leafType, bool info) {
    explorer.scannedPath = scannedPath;
    explorer.scannedRoot = scannedRoot;
    explorer.scanThreads = scanThreads;
    explorer.layoutThreads = layoutThreads;
    explorer.leafType = leafType;
    explorer.panel.info = info;
}

std::string shownPath(const Explorer& explorer, const Tree::SNode* root) {
    // The scanned root's name is the path the scan was given.
    if (explorer.chain.empty()) return root != nullptr ? root->getName() : "";
    return joinPath(explorer.scannedRoot->getName(), explorer.chain);
}

bool showChain(Explorer& explorer, ShownView shown, const std::vector<const Tree::SNode*>& chain) {
    if (chain == explorer.chain) return false;
    std::size_t common = 0;
    while (common < chain.size() && common < explorer.chain.size() && chain[common] == explorer.chain[common])
        ++common;
    // The shown view is kept at its level; only the views on the way from
    // the scanned root to the new one stay.
    std::size_t level = explorer.chain.size();
    if (explorer.kept.size() <= level) explorer.kept.resize(level + 1);
    exchange(shown, explorer.kept[level]);
    explorer.kept[level].built = true;
    shown.view.root = nullptr;
    while (explorer.kept.size() > common + 1) {
        retire(explorer, std::move(explorer.kept.back()));
        explorer.kept.pop_back();
    }
    std::size_t target = chain.size();
    if (target < explorer.kept.size() && explorer.kept[target].built) {
        exchange(shown, explorer.kept[target]);
        dropView(explorer, explorer.kept[target]);
        explorer.chain = chain;
        forgetShown(explorer);
        return true;
    }
    explorer.chain = chain;
    forgetShown(explorer);
    const Tree::SNode* root = nodeAt(explorer, chain);
    for (auto it = explorer.recent.begin(); it != explorer.recent.end(); ++it) {
        if (it->root != root) continue;
        exchange(shown, *it);
        dropView(explorer, *it);
        explorer.recent.erase(it);
        return true;
    }
    build(explorer, shown, root);
    return true;
}

void makeHitTest(Explorer& explorer, ShownView shown) {
    if (!shown.view.hitTestDue) return;
    shown.view.hitTest = HitTest(shown.view.scene.btnr, explorer.layoutThreads);
    shown.view.hitTestDue = false;
}

bool zoomAt(Explorer& explorer, ShownView shown, int px, int py) {
    makeHitTest(explorer, shown);
    float x = 0;
    float y = 0;
    scenePoint(px, py, &x, &y);
    std::size_t index = chooseButton(shown.view.hitTest, x, y);
    std::vector<const Tree::SNode*> below;
    if (!directoryAt(shown.view.root, index, below, explorer.nodes.get(), shown.view.hitTest.size())) return false;
    std::vector<const Tree::SNode*> chain = explorer.chain;
    chain.insert(chain.end(), below.begin(), below.end());
    if (!showChain(explorer, shown, chain)) return false;
    refreshPanel(explorer, shown);
    return true;
}

bool zoomUp(Explorer& explorer, ShownView shown) {
    if (explorer.chain.empty()) {
        ScannedTree parent;
        std::string name;
        if (!explorer.readParent || explorer.scannedRoot == nullptr ||
            !explorer.readParent(explorer.scannedRoot->getName(), &parent, &name))
            return false;
        explorer.scannedPath = name;
        swapTree(explorer, shown, std::move(parent));
        refreshPanel(explorer, shown);
        return true;
    }
    std::vector<const Tree::SNode*> chain = explorer.chain;
    chain.pop_back();
    if (!showChain(explorer, shown, chain)) return false;
    refreshPanel(explorer, shown);
    return true;
}

bool zoomHome(Explorer& explorer, ShownView shown) {
    if (!showChain(explorer, shown, {})) return false;
    refreshPanel(explorer, shown);
    return true;
}

bool toggleInfo(Explorer& explorer, const ShownView& shown) {
    Panel& panel = explorer.panel;
    if (panel.help) {
        panel.help = false;
        panel.info = true;
    } else {
        panel.info = !panel.info;
    }
    refreshPanel(explorer, shown);
    return true;
}

bool toggleHelp(Explorer& explorer, const ShownView& shown) {
    explorer.panel.help = !explorer.panel.help;
    refreshPanel(explorer, shown);
    return true;
}

bool pointerMoved(Explorer& explorer, const ShownView& shown, int px, int py) {
    explorer.pointerX = px;
    explorer.pointerY = py;
    if (!explorer.panel.shown() || explorer.panel.help) return false;
    return refreshPanel(explorer, shown);
}

bool refreshPanel(Explorer& explorer, const ShownView& shown) {
    Panel& panel = explorer.panel;
    if (!panel.shown()) return false;
    if (panel.help) {
        // The facts are made again when the help goes.
        explorer.pointedValid = false;
        return setPanelLines(panel, helpLines());
    }
    makeHitTest(explorer, shown);
    const View& view = shown.view;
    std::size_t index = view.hitTest.size();
    if (explorer.pointerX >= 0 && explorer.pointerY >= 0) {
        float x = 0;
        float y = 0;
        scenePoint(explorer.pointerX, explorer.pointerY, &x, &y);
        index = chooseButton(view.hitTest, x, y);
    }
    // The same button as last time: the same lines.
    if (explorer.pointedValid && index == explorer.pointed && panel.width != 0) return false;
    if (!explorer.counted) {
        explorer.counts = countEntries(view.root);
        explorer.counted = true;
    }
    if (explorer.nodes == nullptr) explorer.nodes = std::make_unique<NodeIndex>(view.root);
    RootFacts root;
    root.path = shownPath(explorer, view.root);
    root.total = view.root != nullptr ? view.root->weight : 0;
    root.counts = explorer.counts;
    root.weighing = explorer.weighing;
    std::string full = root.path;
    PointedFacts pointed = pointedFacts(view.hitTest, view.root, full, index, explorer.leafType, explorer.nodes.get());
    explorer.pointed = index;
    explorer.pointedValid = true;
    std::vector<PanelLine> lines = infoLines(root, pointed);
    if (!explorer.notice.empty()) lines.push_back({explorer.notice, false});
    return setPanelLines(panel, std::move(lines));
}

ScannedTree scanTree(const std::string& path, unsigned threads, const ScanRules* rules) {
    ScannedTree scanned;
    scanned.tree = std::make_unique<Tree>();
    Tree::SNode* root = scanned.tree->addRoot(path.c_str());
    // A root that can't be listed keeps this weight, as at start-up.
    root->weight = 0;
    std::unique_ptr<Scanner> scanner = makeScanner(threads);
    if (rules != nullptr) scanner->setRules(*rules);
    scanned.report = scanner->scan(root, path);
    treepoids(root);
    scanned.depth = profmax(root, 0);
    return scanned;
}

void swapTree(Explorer& explorer, ShownView shown, ScannedTree scanned) {
    // The same directory by its names on the way down, as far as it goes.
    std::vector<const Tree::SNode*> chain;
    const Tree::SNode* at = scanned.tree->getRoot();
    for (const Tree::SNode* old : explorer.chain) {
        const Tree::SNode* found = nullptr;
        for (unsigned i = 0; i < at->getNbChild() && found == nullptr; ++i) {
            const Tree::SNode* child = at->getChild(static_cast<int>(i));
            if (child->getNbChild() != 0 && std::string_view(child->getName()) == old->getName()) found = child;
        }
        if (found == nullptr) {
            chain.clear();
            break;
        }
        chain.push_back(found);
        at = found;
    }
    // Every view of the old tree goes; the shown image's texture stays, to
    // be filled with the new picture.
    dropAll(explorer, explorer.kept);
    dropAll(explorer, explorer.recent);
    Tree* old = explorer.ownTree.get();
    if (old == nullptr && tree != nullptr && tree->getRoot() == explorer.scannedRoot) old = tree;
    explorer.scannedRoot = scanned.tree->getRoot();
    explorer.chain = chain;
    forgetShown(explorer);
    build(explorer, shown, nodeAt(explorer, chain));
    if (tree == old) {
        tree = scanned.tree.get();
        profmax_val = scanned.depth;
    }
    // The old tree goes last: the shown scene was made from it until now.
    if (explorer.ownTree == nullptr) delete old;
    explorer.ownTree = std::move(scanned.tree);
}

bool rescan(Explorer& explorer, ShownView shown) {
    if (explorer.saved) {
        explorer.panel.help = false;
        explorer.panel.info = true;
        explorer.notice = explorer.notRescanned;
        explorer.pointedValid = false;
        refreshPanel(explorer, shown);
        return true;
    }
    return finishRescan(explorer, shown, scanTree(explorer.scannedPath, explorer.scanThreads, &explorer.rules));
}

bool finishRescan(Explorer& explorer, ShownView shown, ScannedTree scanned) {
    // The same line as a start on the tree as it now is, when there is one.
    std::string message = rootWarning(explorer.scannedPath, scanned.report);
    if (message.empty()) message = unreadableSummary(scanned.report);
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
    swapTree(explorer, shown, std::move(scanned));
    refreshPanel(explorer, shown);
    return true;
}

void drawExplorer(Explorer& explorer, const ShownView& shown) {
    drawLabels(explorer.labels, shown.view.scene, shown.view.root);
    // Shown from the start (--info): the lines are made with the first frame.
    if (explorer.panel.shown() && !explorer.panel.fontTried) refreshPanel(explorer, shown);
    drawPanel(explorer.panel);
}

bool exploreKey(Explorer& explorer, ShownView shown, WPARAM key) {
    switch (key) {
    case VK_BACK: return zoomUp(explorer, shown);
    case VK_HOME: return zoomHome(explorer, shown);
    case VK_F1: return toggleHelp(explorer, shown);
    case VK_F5: return rescan(explorer, shown);
    default: return false;
    }
}

bool exploreChar(Explorer& explorer, ShownView shown, WPARAM character) {
    switch (character) {
    case 'i': return toggleInfo(explorer, shown);
    case '?': return toggleHelp(explorer, shown);
    case 'l':
        explorer.labels.shown = !explorer.labels.shown;
        return true;
    default: return false;
    }
}

void releaseExplorer(Explorer& explorer) {
    dropAll(explorer, explorer.kept);
    dropAll(explorer, explorer.recent);
    explorer.spare = Scene();
    explorer.disposal.finish();
    releasePanel(explorer.panel);
    releaseLabels(explorer.labels);
    // A rescanned tree that is the program's tree now stays with it, never
    // freed, as the first one would: the program ends without a walk of it.
    if (explorer.ownTree != nullptr && tree == explorer.ownTree.get()) static_cast<void>(explorer.ownTree.release());
}
