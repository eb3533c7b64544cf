// The tree scanned, summed and laid out on a thread of its own, so that the
// window shows and answers while it is made.
#pragma once

#include "platform/threads.h"
#include "platform/window.h"
#include "scene/Scene.h"
#include "tree/Tree.h"
#include "ui/Click.h"

#include <atomic>
#include <exception>
#include <string>

// The message a TreeLoading posts to its window when its work is done,
// whether it succeeded or failed.
inline constexpr UINT kTreeLoaded = WM_APP + 1;

// What a load gives: the tree's root (the global `tree`'s), the picture's
// depth, its scene and the scene's hit test.
struct LoadedTree {
    const Tree::SNode* root = nullptr;
    float depth = 0;
    Scene scene;
    HitTest hitTest;
};

// One load of the directory `rootPath` into the global `tree`, with its
// messages on stderr (loadTreeWithMessages), then its scene and hit test.
class TreeLoading {
public:
    TreeLoading(std::string rootPath, unsigned threads);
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

    // Waits for a started load to end, then hands over what it made; throws
    // what the load threw (std::bad_alloc when memory ran out). Once only.
    LoadedTree take();

private:
    std::string rootPath_;
    unsigned threads_;
    HWND window_ = nullptr;
    Thread thread_;
    LoadedTree made_;
    std::exception_ptr failure_;
    std::atomic<bool> done_{false};
};
