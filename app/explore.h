// Exploring the tree in the window: the panel that names what is shown and
// what lies under the pointer, zooming into a directory and back, and
// scanning the tree again. Everything here runs on the window's thread with
// its GL context current, except scanTree, which touches neither.
#pragma once

#include "app/draw.h"
#include "app/labels.h"
#include "app/panel.h"
#include "app/view.h"
#include "platform/threads.h"
#include "platform/window.h"
#include "scan/ScanProgress.h"
#include "scan/ScanRules.h"
#include "scene/Scene.h"
#include "tree/Tree.h"
#include "ui/Click.h"
#include "ui/Explore.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The picture the viewer shows, and the parts its first frame draws. Zooming
// replaces both.
struct ShownView {
    View& view;
    PreparedFrame& prepared;
};

// A picture laid out before, kept while its root is on the way from the
// scanned root to the one shown, so that stepping back to it costs nothing.
// `built`: a view was put here; a place the vector made room with holds none.
struct KeptView : View {
    bool built = false;
};

// Frees scenes and hit tests on a thread of its own: giving the memory of a
// large scene back to the system takes tens of milliseconds (25-35 ms for one
// of 570,000 entries), which the picture that follows would otherwise wait
// for.
class Disposal {
public:
    Disposal() = default;
    ~Disposal() { finish(); }
    Disposal(const Disposal&) = delete;
    Disposal& operator=(const Disposal&) = delete;

    // Hands `scene` and `hitTest` over to be freed, the thread started the
    // first time; without a thread they are freed here.
    void drop(Scene&& scene, HitTest&& hitTest);

    // Returns once everything handed over is freed, the thread ended.
    void finish();

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Scene> scenes_;
    std::vector<HitTest> hitTests_;
    bool ending_ = false;
    Thread thread_;
};

// A tree scanned again: summed, with its depth and how the scan ended.
struct ScannedTree {
    std::unique_ptr<Tree> tree;
    float depth = 0;
    ScanReport report;  // how the scan ended
};

// Reads the directory holding the scanned root, named `rootName`, when the
// tree comes from a source that holds more than was read (an index): fills
// `parent` (summed, with its depth) and *parentName, the name its root
// takes. False, with nothing filled, when the source holds no directory
// above it or can't be read.
using ParentReader = std::function<bool(const std::string& rootName, ScannedTree* parent, std::string* parentName)>;

inline constexpr std::size_t kRecentViews = 3;
inline constexpr std::size_t kRecentButtons = 1000000;

struct Explorer {
    std::string scannedPath;                  // the path the scan was given
    const Tree::SNode* scannedRoot = nullptr;
    unsigned scanThreads = 0;                 // as the command line gave them
    unsigned layoutThreads = 1;
    int pictureSide = 0;                      // the square viewport frames draw in; 0: not known
    LeafType leafType = nullptr;              // the type of an entry without children
    const char* weighing = "apparent sizes";  // how the scan weighs entries
    std::unique_ptr<Tree> ownTree;            // the tree of the last rescan, if any
    ScanRules rules;                          // how a rescan weighs and what it leaves out
    bool saved = false;                       // the tree was read from a file: no rescan
    // What F5 says in the panel when the tree can't be scanned again.
    std::string notRescanned = "F5: a saved tree is shown as it was saved";
    ParentReader readParent;                  // Backspace above the scanned root, when set
    // A line the panel shows below its facts until the shown root changes.
    std::string notice;

    // The nodes from a child of the scanned root down to the shown root;
    // empty when the scanned root is shown.
    std::vector<const Tree::SNode*> chain;
    // kept[k]: the view of the node k levels below the scanned root on the
    // chain, when one was laid out and is not the one shown.
    std::vector<KeptView> kept;
    // Views that left the chain, newest first, so that zooming back into one
    // soon after costs nothing: at most kRecentViews, holding at most
    // kRecentButtons buttons in all.
    std::vector<KeptView> recent;
    // The lists of the largest scene given up since the last layout, for
    // the next one to write its records into (buildSubtreeScene): their
    // memory is there already. Given up in turn when that layout doesn't
    // take them.
    Scene spare;
    Disposal disposal;

    Panel panel;
    Labels labels;
    // The entries of the shown root, counted the first time the panel needs
    // them after the root changed.
    EntryCounts counts;
    bool counted = false;
    // From a button to its node without a walk, made the first time the
    // panel needs it after the root changed.
    std::unique_ptr<NodeIndex> nodes;
    // The pointer's last position in the window, and the button under it the
    // panel was last made for (none: the hit test's size).
    int pointerX = -1;
    int pointerY = -1;
    std::size_t pointed = static_cast<std::size_t>(-1);
    bool pointedValid = false;
};

// Sets up `explorer` for a tree scanned from `scannedPath` into `scannedRoot`
// and shown whole; with `info` the panel starts shown.
void beginExplorer(Explorer& explorer, const std::string& scannedPath, const Tree::SNode* scannedRoot,
                   unsigned scanThreads, unsigned layoutThreads, LeafType leafType, bool info);

// The full path of the shown root `root`: its name when it is the scanned
// root (the path the scan was given), else the scanned root's name, then the
// chain's names.
std::string shownPath(const Explorer& explorer, const Tree::SNode* root);

// Makes the shown view's hit test when it is due.
void makeHitTest(Explorer& explorer, ShownView view);

// Right press at window pixel (px, py): zooms into the innermost directory
// there (directoryAt). Returns whether the picture changed: false for no
// entry, or a point whose directory is the shown root.
bool zoomAt(Explorer& explorer, ShownView view, int px, int py);

// Backspace: the directory holding the shown root; above the scanned root,
// the one readParent reads, when it is set, put in place of the tree (the
// old one freed). False at the scanned root otherwise.
bool zoomUp(Explorer& explorer, ShownView view);

// Home: the scanned root. False when it is already shown.
bool zoomHome(Explorer& explorer, ShownView view);

// Shows the directory reached from the scanned root by `chain` (each node a
// child of the one before), laying it out unless its view is kept. False
// when that is the one shown.
bool showChain(Explorer& explorer, ShownView view, const std::vector<const Tree::SNode*>& chain);

// `i`, and `?` or F1: show or hide the panel's facts, or its help. Both
// return true: the picture changes.
bool toggleInfo(Explorer& explorer, const ShownView& view);
bool toggleHelp(Explorer& explorer, const ShownView& view);

// The pointer moved to window pixel (px, py). When the panel is shown, its
// lines follow; returns whether its pixels changed.
bool pointerMoved(Explorer& explorer, const ShownView& view, int px, int py);

// Makes the panel's lines for the shown view and the pointer's position.
// Returns whether its pixels changed.
bool refreshPanel(Explorer& explorer, const ShownView& view);

// Scans `path` into a new tree with `threads` threads (0: one per processor)
// under `rules` (null: the default ones) and sums it. Touches nothing else:
// no global, no window, no GL, so it may run on a thread of its own.
ScannedTree scanTree(const std::string& path, unsigned threads, const ScanRules* rules = nullptr);

// Puts `scanned` in place of the tree shown: the picture becomes that of the
// new tree, zoomed into the same directory when the new tree has one by the
// same names on the way down, else its root. The old tree (when it was the
// program's first, the global one too) is freed.
void swapTree(Explorer& explorer, ShownView view, ScannedTree scanned);

// F5: scanTree on the scanned path, then finishRescan. Returns true. For a
// tree read from a file or an index, nothing is scanned: the panel is shown
// with the line notRescanned.
bool rescan(Explorer& explorer, ShownView view);

// The end of a rescan made by scanTree (on any thread): a root that can't be
// listed, or directories that can't be read, are told in the one line a
// start on that tree prints, then swapTree. Returns true.
bool finishRescan(Explorer& explorer, ShownView view, ScannedTree scanned);

// Draws the labels over the frame when they are shown (drawLabels), then the
// panel when it is shown (making its lines first when it was shown from the
// start).
void drawExplorer(Explorer& explorer, const ShownView& view);

// A key the window procedure passes on: Backspace (zoomUp), Home (zoomHome),
// F1 (toggleHelp), F5 (rescan). Returns whether the picture changed.
bool exploreKey(Explorer& explorer, ShownView view, WPARAM key);

// A character: 'i' (toggleInfo), '?' (toggleHelp), 'l' (the labels shown or
// hidden). Returns whether the picture changed.
bool exploreChar(Explorer& explorer, ShownView view, WPARAM character);

// Gives back the kept views (their textures among them), the panel's and
// the labels' fonts; with the window's context current, before it goes.
// Returns once the memory of the scenes given up is freed. A rescanned tree that has become
// the program's `tree` is left to it.
void releaseExplorer(Explorer& explorer);
