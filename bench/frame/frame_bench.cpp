// Milliseconds per frame of the viewer's drawing, for the scene of a directory
// and for an empty frame, with the kept scene image and in plain immediate
// mode, so that the ratios show:
//
//   frame_bench [--frames N] [--warmup N] [--no-immediate] [--save-immediate FILE] DIR
//   frame_bench --parts [--frames N] [--warmup N] DIR
//   frame_bench --labels [--frames N] [--warmup N] DIR
//
// The window and its context are the viewer's own (CreateWindowExA and
// EnableOpenGL over the SDL window layer; needs DISPLAY, e.g. under
// tests/support/with-xvfb). Waiting messages are taken before each frame, as
// the loop does, outside the timing; a frame is timed from its first GL call
// to the return of SwapBuffers and a glFinish. Printed per kind: the median, minimum and maximum
// of N frames after the warm-up ones. The first frame with the kept image (the
// one that draws the records and keeps the image) is printed on its own. Last,
// a frame from the kept image is compared pixel by pixel with one drawn in
// immediate mode. --save-immediate also writes that immediate-mode picture to
// FILE as a binary PPM, top row first, as a screenshot of the window shows it.
//
// --parts times what the first frame does instead: working out the parts of
// the records that show (findVisibleParts, one thread per core) and drawing
// them (drawVisibleParts to the return of a glFinish, and in turns with
// that, the viewer's crew of drawers, DrawCrew, its pixels compared), N times
// each after the warm-up; it prints the primitives made and kept, by kind, and how many of
// the kept ones are the last to paint some pixel (each drawn in a colour of
// its own, the distinct colours read back), which no rule can go below, and
// compares the kept parts' picture with every record drawn in immediate mode.
#include "app/draw.h"
#include "app/drawcrew.h"
#include "app/labels.h"
#include "app/startup.h"
#include "app/window.h"
#include "platform/threads.h"
#include "scene/Build.h"
#include "scene/Scene.h"
#include "scene/Visible.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Summary {
    double median, min, max;
};

Summary summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::size_t n = ms.size();
    double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return {median, ms.front(), ms.back()};
}

LRESULT quietProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// One frame as the loop makes it, once the queue is empty: the drawing, then
// the swap.
template <class Draw>
double timeFrame(HDC dc, Draw draw) {
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Clock::time_point start = Clock::now();
    draw();
    SwapBuffers(dc);
    glFinish();
    return msSince(start);
}

template <class Draw>
Summary timeFrames(HDC dc, int warmup, int frames, Draw draw) {
    for (int i = 0; i < warmup; ++i) timeFrame(dc, draw);
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) ms.push_back(timeFrame(dc, draw));
    return summarise(ms);
}

// The back buffer over the viewport, RGBA.
std::vector<GLubyte> readBack(const GLint (&viewport)[4]) {
    std::vector<GLubyte> pixels(static_cast<std::size_t>(viewport[2]) * static_cast<std::size_t>(viewport[3]) * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void emptyFrame() {
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void print(const char* what, Summary s, int frames, double empty) {
    std::printf("%-10s median %9.3f ms  min %9.3f  max %9.3f  (%d frames)  x empty %.2f\n", what, s.median, s.min,
                s.max, frames, s.median / empty);
}

// Writes RGBA pixels, bottom row first, as a binary PPM, top row first.
bool savePicture(const char* path, const std::vector<GLubyte>& rgba, int width, int height) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] =
                    rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4 +
                         static_cast<std::size_t>(c)];
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

// Processor time of every thread of the process so far.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The kinds of primitive a scene draws.
enum Kind { kFill, kEdge, kSegment, kMark, kKinds };
const char* const kKindNames[kKinds] = {"fills", "edges", "segments", "marks"};

// Draws the kept parts as drawVisibleParts does, each primitive in a colour
// of its own (1 + its number in drawing order, as 24 bits), on black; keeps
// the kind of each number in `kinds`.
void drawById(const Scene& scene, const VisibleParts& parts, std::vector<std::uint8_t>& kinds) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    kinds.assign(1, kKinds);
    auto id = [&kinds](Kind k) {
        std::uint32_t n = static_cast<std::uint32_t>(kinds.size());
        kinds.push_back(static_cast<std::uint8_t>(k));
        glColor3ub(static_cast<GLubyte>(n >> 16), static_cast<GLubyte>(n >> 8), static_cast<GLubyte>(n));
    };
    auto segment = [&id](Kind k, float ax, float ay, float bx, float by) {
        glBegin(GL_LINES);
        id(k);
        glVertex2f(ax, ay);
        glVertex2f(bx, by);
        glEnd();
    };
    auto box = [&id](Kind k, float x1, float y1, float x2, float y2) {
        glBegin(GL_QUADS);
        id(k);
        glVertex2f(x1, y1);
        glVertex2f(x1, y2);
        glVertex2f(x2, y2);
        glVertex2f(x2, y1);
        glEnd();
    };
    for (const VisibleRecord& r : parts.quads) {
        const SQuad& q = scene.quadrilateres[r.index];
        if (r.parts & kQuadFill) box(kFill, q.x1, q.y1, q.x2, q.y2);
        if (r.parts & kQuadEdge1) segment(kEdge, q.x1, q.y1, q.x1, q.y2);
        if (r.parts & kQuadEdge2) segment(kEdge, q.x1, q.y2, q.x2, q.y2);
        if (r.parts & kQuadEdge3) segment(kEdge, q.x2, q.y2, q.x2, q.y1);
        if (r.parts & kQuadEdge4) segment(kEdge, q.x2, q.y1, q.x1, q.y1);
    }
    for (const VisibleRecord& r : parts.lines) {
        const SLine& l = scene.lignes[r.index];
        if (r.parts & kLineSegment) segment(kSegment, l.x1, l.y1, l.x2, l.y2);
        if (r.parts & kLineMark) {
            auto c = [](double v) { return static_cast<float>(v); };
            box(kMark, c(l.x2 - kLineMarkHalf), c(l.y2 + kLineMarkHalf), c(l.x2 + kLineMarkHalf),
                c(l.y2 - kLineMarkHalf));
        }
    }
}

// Primitives of each kind in the kept parts.
void countKinds(const VisibleParts& parts, std::size_t (&n)[kKinds]) {
    for (std::size_t& c : n) c = 0;
    for (const VisibleRecord& r : parts.quads) {
        n[kFill] += (r.parts & kQuadFill) != 0;
        n[kEdge] += static_cast<std::size_t>(__builtin_popcount(r.parts & (kQuadAll & ~kQuadFill)));
    }
    for (const VisibleRecord& r : parts.lines) {
        n[kSegment] += (r.parts & kLineSegment) != 0;
        n[kMark] += (r.parts & kLineMark) != 0;
    }
}

// The --parts run, in the window's context.
int partsRun(const Scene& scene, HDC dc, const GLint (&viewport)[4], int warmup, int frames) {
    std::size_t made = 5 * static_cast<std::size_t>(scene.quadrilateres.count()) +
                       2 * static_cast<std::size_t>(scene.lignes.count());
    unsigned threads = ProcessorCount();
    VisibleParts parts;
    std::vector<double> findMs, findCpuMs, drawMs;
    for (int i = 0; i < warmup + frames; ++i) {
        double cpu = processCpuMs();
        Clock::time_point start = Clock::now();
        parts = findVisibleParts(scene, viewport[2], viewport[3], threads);
        if (i >= warmup) {
            findMs.push_back(msSince(start));
            findCpuMs.push_back(processCpuMs() - cpu);
        }
    }
    // This thread alone and the viewer's crew of drawers, in turns.
    DrawCrew crew;
    crew.start(dc, DrawCrew::sizeFor(ProcessorCount()));
    unsigned drawers = crew.waitUntilReady();
    std::vector<double> crewMs;
    std::size_t crewDiffering = 0;
    for (int i = 0; i < warmup + frames; ++i) {
        MSG msg{};
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        Clock::time_point start = Clock::now();
        drawVisibleParts(scene, parts);
        glFinish();
        if (i >= warmup) drawMs.push_back(msSince(start));
        std::vector<GLubyte> alone = readBack(viewport);
        SwapBuffers(dc);
        if (drawers == 0) continue;
        start = Clock::now();
        bool drawn = false;
        crew.draw(scene, parts, nullptr, &drawn);
        if (!drawn) drawVisibleParts(scene, parts);
        glFinish();
        if (i >= warmup) crewMs.push_back(msSince(start));
        std::vector<GLubyte> shared = readBack(viewport);
        for (std::size_t p = 0; p < shared.size(); p += 4) crewDiffering += std::memcmp(&shared[p], &alone[p], 4) != 0;
        SwapBuffers(dc);
    }
    crew.stop();
    std::size_t kinds[kKinds];
    countKinds(parts, kinds);
    std::printf("primitives %zu made, %zu not covered by later ones, %zu kept (%.2f %%):", made,
                parts.uncovered, parts.primitives, made ? 100.0 * double(parts.primitives) / double(made) : 0.0);
    for (int k = 0; k < kKinds; ++k) std::printf(" %zu %s", kinds[k], kKindNames[k]);
    std::printf("\n");

    std::vector<std::uint8_t> kindOf;
    drawById(scene, parts, kindOf);
    std::vector<GLubyte> ids = readBack(viewport);
    SwapBuffers(dc);
    std::vector<bool> seen(kindOf.size(), false);
    std::size_t last[kKinds] = {0, 0, 0, 0}, lastAll = 0;
    for (std::size_t i = 0; i < ids.size(); i += 4) {
        std::size_t n = (std::size_t{ids[i]} << 16) | (std::size_t{ids[i + 1]} << 8) | ids[i + 2];
        if (n == 0 || n >= kindOf.size() || seen[n]) continue;
        seen[n] = true;
        ++lastAll;
        ++last[kindOf[n]];
    }
    std::printf("last to paint a pixel %zu:", lastAll);
    for (int k = 0; k < kKinds; ++k) std::printf(" %zu %s", last[k], kKindNames[k]);
    std::printf("\n");
    Summary find = summarise(findMs), findCpu = summarise(findCpuMs), draw = summarise(drawMs);
    std::printf("find parts median %9.3f ms  min %9.3f  max %9.3f  (%d runs, %u threads)\n", find.median, find.min,
                find.max, frames, threads);
    std::printf("find parts cpu    %9.3f ms  min %9.3f  max %9.3f  (every thread of the process)\n", findCpu.median,
                findCpu.min, findCpu.max);
    std::printf("draw parts median %9.3f ms  min %9.3f  max %9.3f  (%d frames)\n", draw.median, draw.min, draw.max,
                frames);
    if (drawers > 0) {
        Summary shared = summarise(crewMs);
        std::printf("draw parts median %9.3f ms  min %9.3f  max %9.3f  (%d frames, %u drawers; %zu differing pixels)\n",
                    shared.median, shared.min, shared.max, frames, drawers, crewDiffering);
    }

    drawVisibleParts(scene, parts);
    std::vector<GLubyte> shown = readBack(viewport);
    SwapBuffers(dc);
    drawSceneImmediate(scene);
    std::vector<GLubyte> every = readBack(viewport);
    SwapBuffers(dc);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < shown.size(); i += 4) differing += std::memcmp(&shown[i], &every[i], 4) != 0;
    std::printf("differing pixels, kept parts against immediate mode: %zu of %zu\n", differing, shown.size() / 4);
    return differing == 0 ? 0 : 1;
}

// The --labels run, in the window's context.
int labelsRun(const Scene& scene, HDC dc, int warmup, int frames) {
    SceneImage image;
    Labels labels;
    labels.shown = true;
    const Tree::SNode* root = tree->getRoot();
    auto plain = [&] { drawScene(scene, image); };
    auto made = [&] {
        forgetLabels(labels);
        drawScene(scene, image);
        drawLabels(labels, scene, root);
    };
    auto kept = [&] {
        drawScene(scene, image);
        drawLabels(labels, scene, root);
    };
    Summary without = timeFrames(dc, warmup, frames, plain);
    Summary making = timeFrames(dc, warmup, frames, made);
    Summary keeping = timeFrames(dc, warmup, frames, kept);
    print("no labels", without, frames, without.median);
    print("made", making, frames, without.median);
    print("kept", keeping, frames, without.median);
    std::printf("labels placed %zu; the frame that makes them adds %.3f ms, a frame that keeps them %.3f ms\n",
                labels.placed.size(), making.median - without.median, keeping.median - without.median);
    releaseLabels(labels);
    releaseSceneImage(image);
    return labels.fontTried ? 0 : 1;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: frame_bench [--frames N] [--warmup N] [--no-immediate] [--save-immediate FILE] DIR\n"
                         "       frame_bench --parts [--frames N] [--warmup N] DIR\n"
                         "       frame_bench --labels [--frames N] [--warmup N] DIR\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 20;
    int warmup = 2;
    bool immediate = true;
    bool partsOnly = false;
    bool labelsOnly = false;
    const char* save = nullptr;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--warmup") == 0 && i + 1 < argc) {
            warmup = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--parts") == 0) {
            partsOnly = true;
        } else if (std::strcmp(argv[i], "--labels") == 0) {
            labelsOnly = true;
        } else if (std::strcmp(argv[i], "--no-immediate") == 0) {
            immediate = false;
        } else if (std::strcmp(argv[i], "--save-immediate") == 0 && i + 1 < argc) {
            save = argv[++i];
        } else if (argv[i][0] != '-' && dir == nullptr) {
            dir = argv[i];
        } else {
            usage();
        }
    }
    if (dir == nullptr || frames < 1 || warmup < 0 || ((partsOnly || labelsOnly) && (save != nullptr || !immediate)) ||
        (partsOnly && labelsOnly))
        usage();

    Clock::time_point start = Clock::now();
    std::size_t entries = loadTree(dir, 0);
    const Scene scene = buildScene(tree->getRoot(), profmax_val, entries, ProcessorCount());
    std::printf("scene      %d rectangles, %d lines, %d buttons; scan and layout %.0f ms\n",
                scene.quadrilateres.count(), scene.lignes.count(), scene.btnr.count(), msSince(start));
    SceneImage image;
    auto kept = [&scene, &image] { drawScene(scene, image); };
    auto immediateFrame = [&scene] { drawSceneImmediate(scene); };

    WNDCLASSA wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = quietProc;
    wc.lpszClassName = "FrameBench";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "FrameBench", "frame_bench", WS_CAPTION | WS_POPUPWINDOW | WS_VISIBLE, 0, 0,
                                  768, 768, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "frame_bench: cannot open the window: %s\n", PlatformWindowError());
        return 1;
    }
    HDC dc = nullptr;
    HGLRC context = nullptr;
    EnableOpenGL(window, &dc, &context);
    if (context == nullptr) {
        std::fprintf(stderr, "frame_bench: no OpenGL context\n");
        return 1;
    }
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    std::printf("renderer   %s, GL %s; viewport %dx%d\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                reinterpret_cast<const char*>(glGetString(GL_VERSION)), viewport[2], viewport[3]);
    if (partsOnly || labelsOnly) {
        int status = partsOnly ? partsRun(scene, dc, viewport, warmup, frames) : labelsRun(scene, dc, warmup, frames);
        DisableOpenGL(window, dc, context);
        DestroyWindow(window);
        return status;
    }

    Summary empty = timeFrames(dc, warmup, frames, emptyFrame);
    print("empty", empty, frames, empty.median);
    forgetSceneImage(image);
    double first = timeFrame(dc, kept);
    std::printf("%-10s %9.3f ms (draws the records and keeps the image)\n", "first", first);
    Summary cached = timeFrames(dc, warmup, frames, kept);
    print("cached", cached, frames, empty.median);
    if (immediate) {
        Summary plain = timeFrames(dc, warmup, frames, immediateFrame);
        print("immediate", plain, frames, empty.median);
        std::printf("immediate / cached %.1f\n", plain.median / cached.median);
    }

    // A frame from the kept image against one drawn record by record.
    kept();
    std::vector<GLubyte> fromImage = readBack(viewport);
    SwapBuffers(dc);
    immediateFrame();
    std::vector<GLubyte> drawn = readBack(viewport);
    SwapBuffers(dc);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < fromImage.size(); i += 4)
        differing += std::memcmp(&fromImage[i], &drawn[i], 4) != 0;
    std::printf("differing pixels, kept image against immediate mode: %zu of %zu\n", differing,
                fromImage.size() / 4);
    if (save != nullptr && !savePicture(save, drawn, viewport[2], viewport[3])) {
        std::fprintf(stderr, "frame_bench: cannot write %s\n", save);
        return 1;
    }
    releaseSceneImage(image);
    DisableOpenGL(window, dc, context);
    DestroyWindow(window);
    return 0;
}
