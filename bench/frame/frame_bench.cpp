// Milliseconds per frame of the viewer's drawing, for the scene of a directory
// and for an empty frame, with the kept scene image and in plain immediate
// mode, so that the ratios show:
//
//   frame_bench [--frames N] [--warmup N] [--no-immediate] DIR
//
// Each frame is timed from the first GL call to the return of the buffer swap
// and a glFinish, in a visible 768 by 768 window (needs DISPLAY, e.g. under
// tests/support/with-xvfb). Printed per kind: the median, minimum and maximum
// of N frames after the warm-up ones. The first frame with the kept image (the
// one that draws the records and reads them back) is printed on its own.
#include "app/draw.h"
#include "app/startup.h"
#include "draw/gl_window.h"
#include "scene/Scene.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One frame as the loop makes it: the drawing, then the swap.
template <class Draw>
double timeFrame(GlWindow& window, Draw draw) {
    Clock::time_point start = Clock::now();
    draw();
    window.swap();
    glFinish();
    return msSince(start);
}

template <class Draw>
Summary timeFrames(GlWindow& window, int warmup, int frames, Draw draw) {
    for (int i = 0; i < warmup; ++i) timeFrame(window, draw);
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) ms.push_back(timeFrame(window, draw));
    return summarise(ms);
}

void emptyFrame() {
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void print(const char* what, Summary s, int frames, double empty) {
    std::printf("%-10s median %9.3f ms  min %9.3f  max %9.3f  (%d frames)  x empty %.2f\n", what, s.median, s.min,
                s.max, frames, s.median / empty);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: frame_bench [--frames N] [--warmup N] [--no-immediate] DIR\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 20;
    int warmup = 2;
    bool immediate = true;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--warmup") == 0 && i + 1 < argc) {
            warmup = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--no-immediate") == 0) {
            immediate = false;
        } else if (argv[i][0] != '-' && dir == nullptr) {
            dir = argv[i];
        } else {
            usage();
        }
    }
    if (dir == nullptr || frames < 1 || warmup < 0) usage();

    Clock::time_point start = Clock::now();
    createButtonList();
    loadTree(dir);
    layOutScene();
    std::printf("scene      %d rectangles, %d lines, %d buttons; scan and layout %.0f ms\n", countquadrilateres,
                countlignes, countbtnr, msSince(start));

    GlWindow window;
    if (!window.ok()) {
        std::fprintf(stderr, "frame_bench: no OpenGL window: %s\n", window.error().c_str());
        return 1;
    }
    std::printf("renderer   %s, GL %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                reinterpret_cast<const char*>(glGetString(GL_VERSION)));

    Summary empty = timeFrames(window, warmup, frames, emptyFrame);
    print("empty", empty, frames, empty.median);
    forgetSceneImage();
    double first = timeFrame(window, drawScene);
    std::printf("%-10s %9.3f ms (draws the records and keeps the image)\n", "first", first);
    Summary cached = timeFrames(window, warmup, frames, drawScene);
    print("cached", cached, frames, empty.median);
    if (immediate) {
        Summary plain = timeFrames(window, warmup, frames, drawSceneImmediate);
        print("immediate", plain, frames, empty.median);
        std::printf("immediate / cached %.1f\n", plain.median / cached.median);
    }
    return 0;
}
