// Time of one click's hit test (the pixel to the scene point, then the scan of
// every button) over the scene of a directory, without running the command:
//
//   click_bench [--benchmark_... flags] DIR
//
// Three kinds of pixels, 256 of each drawn once from a fixed seed and used in
// turn: in the treemap, in the diagram's half of the window, and in the empty
// upper-left quarter, where no button lies. Click/ times the hit test alone,
// ClickEntry/ also the walk of the tree to the chosen button's node for the
// command's environment (no disk read), Facts/ that walk alone to the first
// and to the farthest button.
#include "app/startup.h"
#include "platform/threads.h"
#include "scene/Build.h"
#include "scene/Scene.h"
#include "ui/Click.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

namespace {

struct Region {
    const char* name;
    int xFrom, xTo, yFrom, yTo;  // pixel ranges, inclusive
};

void click(benchmark::State& state, const HitTest* hit, std::vector<std::pair<int, int>> pixels) {
    char chosen[kButtonNameSize];
    std::size_t i = 0;
    for (auto _ : state) {
        float x = 0;
        float y = 0;
        scenePoint(pixels[i].first, pixels[i].second, &x, &y);
        chooseName(*hit, x, y, chosen);
        benchmark::DoNotOptimize(chosen);
        benchmark::ClobberMemory();
        i = (i + 1) % pixels.size();
    }
    double buttons = static_cast<double>(hit->size());
    state.counters["buttons"] = buttons;
    state.counters["ns_per_button"] = benchmark::Counter(
        buttons * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A click as the viewer makes it, short of running the command: the hit test,
// then the walk of the tree to the chosen button's node for its facts.
void clickEntry(benchmark::State& state, const HitTest* hit, const Tree::SNode* root,
                std::vector<std::pair<int, int>> pixels) {
    std::size_t i = 0;
    EntryFacts facts;
    for (auto _ : state) {
        float x = 0;
        float y = 0;
        scenePoint(pixels[i].first, pixels[i].second, &x, &y);
        std::size_t index = chooseButton(*hit, x, y);
        bool known = entryFacts(*hit, root, index, nullptr, &facts);
        benchmark::DoNotOptimize(known);
        benchmark::DoNotOptimize(facts);
        benchmark::ClobberMemory();
        i = (i + 1) % pixels.size();
    }
}

// The walk alone to one button: the last one is the farthest, past every
// node of the treemap's order and of the diagram's.
void facts(benchmark::State& state, const HitTest* hit, const Tree::SNode* root, std::size_t index) {
    EntryFacts out;
    for (auto _ : state) {
        bool known = entryFacts(*hit, root, index, nullptr, &out);
        benchmark::DoNotOptimize(known);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: click_bench [--benchmark_... flags] DIR\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    std::size_t entries = loadTree(argv[1], 0);
    Scene scene = buildScene(tree->getRoot(), profmax_val, entries, ProcessorCount());
    HitTest hit(scene.btnr);
    std::fprintf(stderr, "scene of %s: %d buttons, scan and layout %.1f s\n", argv[1], scene.btnr.count(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    const Region regions[] = {
        {"treemap", 384, 767, 0, 383},
        {"diagram", 0, 767, 384, 767},
        {"no_button", 0, 383, 0, 383},
    };
    std::mt19937 gen(12345);
    for (const Region& r : regions) {
        std::uniform_int_distribution<int> px(r.xFrom, r.xTo), py(r.yFrom, r.yTo);
        std::vector<std::pair<int, int>> pixels;
        for (int i = 0; i < 256; ++i) pixels.emplace_back(px(gen), py(gen));
        benchmark::RegisterBenchmark((std::string("Click/") + r.name).c_str(), click, &hit, pixels)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("ClickEntry/") + r.name).c_str(), clickEntry, &hit,
                                     tree->getRoot(), pixels)
            ->Unit(benchmark::kMillisecond);
    }
    if (hit.size() > 0) {
        benchmark::RegisterBenchmark("Facts/first_button", facts, &hit, tree->getRoot(), std::size_t{0})
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Facts/last_button", facts, &hit, tree->getRoot(), hit.size() - 1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
