// The tree scanned, summed and laid out on a thread of its own, so that the
// window shows and answers while it is made.
#pragma once

#include "app/explore.h"
#include "platform/threads.h"
#include "scan/ScanProgress.h"
#include "scan/ScanRules.h"
#include "platform/window.h"
#include "scene/Scene.h"
#include "scene/Visible.h"
#include "tree/Tree.h"
#include "ui/Click.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

// The message a TreeLoading posts to its window when its work is done,
// whether it succeeded or failed; and the one a TreeRescan posts.
inline constexpr UINT kTreeLoaded = WM_APP + 1;
inline constexpr UINT kTreeRescanned = WM_APP + 2;

// What a load gives: the tree's root (the global `tree`'s), the picture's
// depth, its scene and the scene's hit test.
struct LoadedTree {
    const Tree::SNode* root = nullptr;
    float depth = 0;
    Scene scene;
    // Made unless the parts were asked for: the picture does not need it,
    // and whoever draws the first frame makes it after.
    HitTest hitTest;
    bool hitTestMade = false;
    // The parts of the scene that show in a square viewport of `side`
    // pixels (findVisibleParts), when asked for (TreeLoading::prepareFor).
    VisibleParts parts;
    int side = 0;
};

// One load of the directory `rootPath` into the global `tree`, with its
// messages on stderr (loadTreeWithMessages), then its scene and hit test.
class TreeLoading {
public:
    TreeLoading(std::string rootPath, unsigned threads, ScanRules rules = {});

    // The tree is in `tree` already (read from a saved file), with `entries`
    // below its root: the load only lays it out.
    void useLoadedTree(std::size_t entries);
    bool usesLoadedTree() const { return loaded_; }
    // Works out which parts of the scene show in a square viewport of
    // `side` pixels, so that the first frame only draws them, instead of the
    // hit test.
    void prepareFor(int side) { side_ = side; }
    const ScanRules& rules() const { return rules_; }
    ~TreeLoading();
    TreeLoading(const TreeLoading&) = delete;
    TreeLoading& operator=(const TreeLoading&) = delete;

    // Starts the load on a thread of its own, which posts kTreeLoaded to
    // `window` when done. Returns false, with nothing started, when no thread
    // can be had: run() it on the calling thread then.
    bool start(HWND window);

    // Does the whole load on the calling thread.
    void run();

    // Whether a started load is still running (the tree is not to be touched).
    bool running() const;

    // Whether the tree has at least `entries` entries below its root: yes
    // once the scan has counted that many (at once for a tree loaded
    // already), no once the scan has ended with fewer or the load failed,
    // not known yet meanwhile. From any thread.
    enum class Count { AtLeast, Fewer, NotYet };
    Count hasAtLeast(std::uint64_t entries) const;

    // Waits for a started load to end, then hands over what it made; throws
    // what the load threw (std::bad_alloc when memory ran out). Once only.
    LoadedTree take();

private:
    std::string rootPath_;
    unsigned threads_;
    ScanRules rules_;
    bool loaded_ = false;
    std::size_t entries_ = 0;
    int side_ = 0;
    HWND window_ = nullptr;
    Thread thread_;
    LoadedTree made_;
    std::exception_ptr failure_;
    std::atomic<bool> done_{false};
    // What the scan has counted; finished when the load ends, however.
    mutable ScanProgress progress_;
};

// The tree scanned again from `path` (scanTree) on a thread of its own, while
// the window goes on showing the tree it has.
class TreeRescan {
public:
    TreeRescan(std::string path, unsigned threads, ScanRules rules);
    ~TreeRescan();
    TreeRescan(const TreeRescan&) = delete;
    TreeRescan& operator=(const TreeRescan&) = delete;

    // Starts the scan, which posts kTreeRescanned to `window` when done.
    // Returns false, with nothing started, when no thread can be had.
    bool start(HWND window);
    bool running() const;
    // Waits for the scan and hands its tree over; throws what it threw.
    ScannedTree take();

private:
    std::string path_;
    unsigned threads_;
    ScanRules rules_;
    Thread thread_;
    ScannedTree made_;
    std::exception_ptr failure_;
    std::atomic<bool> done_{false};
};
