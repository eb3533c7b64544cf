// Milliseconds from a zoom, a step back or a pointer move to the new picture
// on screen, in the viewer's own window and context:
//
//   explore_bench [--moves N] [--rounds R] DIR
//
// The tree of DIR is scanned and the whole picture drawn once. Then, for a
// few directories (the root's children with the most, the median and the
// fewest entries below them, the largest two levels down, and a few sizes
// anywhere): the zoom into it (showChain: its layout and what its first
// frame draws), the first frame of its picture (the records drawn, the image
// kept) and the hit test made after it, as the viewer's loop makes it; then
// Backspace back to the parent (a kept picture), Home, and the same zoom
// again (a recent picture, or one laid out anew into the memory of the
// pictures given up), R times (default 3), the medians printed. Each round
// starts with no memory kept from the rounds before. Last, N pointer moves
// over the treemap and the diagram with the information panel shown: each
// move's update of the panel (hit test, the entry's facts, the lines drawn
// into the panel's pixels) and the frame that shows it. Every time ends with
// SwapBuffers and a glFinish. The frames are drawn as the viewer draws them:
// a large one by its drawing crew. Needs DISPLAY (e.g. under
// tests/support/with-xvfb).
#include "app/explore.h"
#include "app/startup.h"
#include "app/window.h"
#include "platform/threads.h"
#include "scene/Build.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

LRESULT quietProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

ShownView viewOf(Viewer& v) {
    return ShownView{v.view, v.prepared};
}

// The frame of the loop: the picture (a large one by the crew), the panel,
// the swap, the GL work done.
void frame(HDC dc, Viewer& v) {
    PreparedParts prepared = v.prepared.view();
    PartsDrawing drawing = v.crew.drawing();
    drawScene(v.view.scene, v.view.image, nullptr, &prepared, &drawing);
    if (v.view.image.valid && v.view.image.serial == v.prepared.serial) v.prepared = PreparedFrame{};
    drawExplorer(v.explorer, viewOf(v));
    SwapBuffers(dc);
    glFinish();
}

// Milliseconds from the start of `step` to its picture on screen, and to the
// hit test made after that frame, as the loop makes it.
struct Timed {
    double picture = 0;
    double clicks = 0;
};

template <typename Step>
Timed timed(HDC dc, Viewer& v, Step step) {
    Timed t;
    Clock::time_point start = Clock::now();
    step();
    frame(dc, v);
    t.picture = msSince(start);
    makeHitTest(v.explorer, viewOf(v));
    t.clicks = msSince(start);
    return t;
}

std::size_t entriesBelow(const Tree::SNode* node) { return countEntries(node).all(); }

struct Stats {
    double median, max;
};

Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int moves = 200;
    int rounds = 3;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--moves") == 0 && i + 1 < argc) moves = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (argv[i][0] != '-' && dir == nullptr) dir = argv[i];
        else dir = nullptr, i = argc;
    }
    if (dir == nullptr || moves < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: explore_bench [--moves N] [--rounds R] DIR\n");
        return 2;
    }
    std::size_t entries = loadTree(dir, 0);
    Viewer v;
    v.view.root = tree->getRoot();
    v.view.depth = profmax_val;
    unsigned threads = ProcessorCount();
    v.view.scene = buildScene(v.view.root, v.view.depth, entries, threads);
    v.explorer.pictureSide = kPictureSide;
    beginExplorer(v.explorer, dir, v.view.root, 0, threads, entryTypeOnDisk, false);

    WNDCLASSA wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = quietProc;
    wc.lpszClassName = "ExploreBench";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "ExploreBench", "explore_bench", WS_CAPTION | WS_POPUPWINDOW | WS_VISIBLE, 0,
                                  0, 768, 768, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "explore_bench: cannot open the window: %s\n", PlatformWindowError());
        return 1;
    }
    HDC dc = nullptr;
    HGLRC context = nullptr;
    EnableOpenGL(window, &dc, &context);
    v.crew.start(dc, DrawCrew::sizeFor(threads));
    unsigned drawers = v.crew.waitUntilReady();
    v.view.hitTest = HitTest(v.view.scene.btnr);
    Clock::time_point start = Clock::now();
    frame(dc, v);
    std::printf("whole tree   %zu entries, first frame %.0f ms, %u drawers\n", entries, msSince(start), drawers);

    // The directories to zoom into.
    std::vector<std::pair<std::size_t, const Tree::SNode*>> inner;
    for (unsigned i = 0; i < v.view.root->getNbChild(); ++i) {
        const Tree::SNode* child = v.view.root->getChild(static_cast<int>(i));
        if (child->getNbChild() != 0) inner.emplace_back(entriesBelow(child), child);
    }
    std::sort(inner.begin(), inner.end());
    std::vector<std::vector<const Tree::SNode*>> targets;
    if (!inner.empty()) {
        const Tree::SNode* largest = inner.back().second;
        targets.push_back({largest});
        targets.push_back({inner[inner.size() / 2].second});
        targets.push_back({inner.front().second});
        const Tree::SNode* deeper = nullptr;
        std::size_t most = 0;
        for (unsigned i = 0; i < largest->getNbChild(); ++i) {
            const Tree::SNode* c = largest->getChild(static_cast<int>(i));
            std::size_t n = c->getNbChild() != 0 ? entriesBelow(c) : 0;
            if (n > most) most = n, deeper = c;
        }
        if (deeper != nullptr) targets.push_back({largest, deeper});
    }
    // And anywhere in the tree, the directories whose entries come closest
    // to a few sizes, reached from the root in one right click.
    for (std::size_t want : {1000u, 10000u, 30000u, 100000u}) {
        std::vector<const Tree::SNode*> best;
        std::size_t bestGap = SIZE_MAX;
        std::vector<const Tree::SNode*> path;
        // Depth first over the directories; a subtree smaller than `want`
        // holds none closer than itself.
        struct Level {
            const Tree::SNode* node;
            unsigned next;
        };
        std::vector<Level> stack{{v.view.root, 0}};
        while (!stack.empty()) {
            Level& top = stack.back();
            if (top.next == top.node->getNbChild()) {
                stack.pop_back();
                if (!path.empty()) path.pop_back();
                continue;
            }
            const Tree::SNode* child = top.node->getChild(static_cast<int>(top.next++));
            if (child->getNbChild() == 0) continue;
            std::size_t n = entriesBelow(child);
            std::size_t gap = n > want ? n - want : want - n;
            path.push_back(child);
            if (gap < bestGap) bestGap = gap, best = path;
            if (n > want) stack.push_back({child, 0});
            else path.pop_back();
        }
        if (!best.empty()) targets.push_back(best);
    }
    std::printf("medians of %d rounds, ms: layout = the zoom's new scene and what its first frame draws;\n"
                "picture = to its picture on screen; clicks = to its hit test made after that frame; back =\n"
                "Backspace to the parent's picture; home = Home to the root's; again = the same zoom once more\n",
                rounds);
    std::printf("%-32s %8s %8s %8s %8s %8s %8s %8s\n", "zoom into", "entries", "layout", "picture", "clicks", "back",
                "home", "again");
    for (const auto& chain : targets) {
        std::vector<double> layout, zoom, clicks, back, home, again;
        for (int r = 0; r < rounds; ++r) {
            // Each round lays the directory out anew, into fresh memory.
            for (KeptView& kept : v.explorer.recent) releaseSceneImage(kept.image);
            v.explorer.recent.clear();
            v.explorer.spare = Scene();
            v.explorer.disposal.finish();
            Timed z = timed(dc, v, [&] {
                Clock::time_point from = Clock::now();
                showChain(v.explorer, viewOf(v), chain);
                layout.push_back(msSince(from));
            });
            zoom.push_back(z.picture);
            clicks.push_back(z.clicks);
            back.push_back(timed(dc, v, [&] { zoomUp(v.explorer, viewOf(v)); }).picture);
            home.push_back(timed(dc, v, [&] { zoomHome(v.explorer, viewOf(v)); }).picture);
            again.push_back(timed(dc, v, [&] { showChain(v.explorer, viewOf(v), chain); }).picture);
            timed(dc, v, [&] { zoomHome(v.explorer, viewOf(v)); });
        }
        std::string name = joinPath("", chain);
        if (name.size() > 32) name = "..." + name.substr(name.size() - 29);
        std::printf("%-32.32s %8zu %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f\n", name.c_str(), entriesBelow(chain.back()),
                    stats(layout).median, stats(zoom).median, stats(clicks).median, stats(back).median,
                    stats(home).median, stats(again).median);
    }

    // The panel following the pointer over the whole tree's picture.
    start = Clock::now();
    toggleInfo(v.explorer, viewOf(v));
    frame(dc, v);
    std::printf("i            the panel shown over the whole tree (its node index made): %.1f ms\n", msSince(start));
    std::mt19937 random(17);
    // Odd moves over the treemap (the upper-right quarter), even ones over
    // the diagram (the lower half).
    std::uniform_int_distribution<int> xMap(384, 767);
    std::uniform_int_distribution<int> xDiagram(0, 767);
    std::uniform_int_distribution<int> yMap(0, 383);
    std::uniform_int_distribution<int> yDiagram(384, 767);
    std::vector<double> update;
    std::vector<double> total;
    for (int i = 0; i < moves; ++i) {
        int px = i % 2 ? xMap(random) : xDiagram(random);
        int py = i % 2 ? yMap(random) : yDiagram(random);
        start = Clock::now();
        pointerMoved(v.explorer, viewOf(v), px, py);
        update.push_back(msSince(start));
        frame(dc, v);
        total.push_back(msSince(start));
    }
    Stats u = stats(update);
    Stats t = stats(total);
    std::printf("pointer move %d moves: panel update median %.2f ms, max %.2f; with its frame median %.2f ms, max %.2f\n",
                moves, u.median, u.max, t.median, t.max);
    releaseExplorer(v.explorer);
    releaseSceneImage(v.view.image);
    v.crew.stop();
    DisableOpenGL(window, dc, context);
    DestroyWindow(window);
    return 0;
}
