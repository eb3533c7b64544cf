// The viewer's start-up without a window: the scan of DIR into the tree, the
// sums, the depth, the treemap and the diagram, through the very functions the
// viewer calls. Prints the entry count, the milliseconds of each step and the
// peak resident memory.
//
//   arbo-bench [--threads N] [--digest] DIR
//
// --threads 1 scans on the calling thread alone; 0 (the default, as in the
// viewer) reads ahead with one thread per processor the process may use. The
// environment variable ARBO_BENCH_THREADS sets the same when --threads is not
// given. --digest also prints a checksum of the tree (names, order, weights)
// and of every scene record, to compare two scans of the same tree.
#include "app/startup.h"
#include "platform/threads.h"
#include "scene/Build.h"
#include "scene/Scene.h"
#include "tree/Tree.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Step {
    const char* name;
    double ms;
    double cpuMs;  // on the start-up's own thread
};

Clock::time_point last;
double lastCpu = 0;
std::vector<Step> steps;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void stepDone(const char* step) {
    Clock::time_point now = Clock::now();
    double cpu = threadCpuMs();
    steps.push_back({step, std::chrono::duration<double, std::milli>(now - last).count(), cpu - lastCpu});
    last = now;
    lastCpu = cpu;
}

struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void add(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
};

// Each node's name, weight and child count, depth first, the way down kept
// in a list so that any depth of tree can be digested.
void digestTree(Digest& d, Tree::SNode* node) {
    std::vector<std::pair<Tree::SNode*, unsigned>> stack;
    auto visit = [&](Tree::SNode* n) {
        d.add(n->getName(), std::strlen(n->getName()) + 1);
        d.add(&n->weight, sizeof n->weight);
        unsigned count = n->getNbChild();
        d.add(&count, sizeof count);
        stack.emplace_back(n, 0u);
    };
    visit(node);
    while (!stack.empty()) {
        auto& [at, next] = stack.back();
        if (next == at->getNbChild()) {
            stack.pop_back();
            continue;
        }
        visit(at->getChild(static_cast<int>(next++)));
    }
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: arbo-bench [--threads N] [--digest] DIR\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    long threads = 0;
    if (const char* env = std::getenv("ARBO_BENCH_THREADS")) threads = std::strtol(env, nullptr, 10);
    bool digest = false;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            char* end = nullptr;
            threads = std::strtol(argv[++i], &end, 10);
            if (*end != 0 || threads < 0) usage();
        } else if (std::strcmp(argv[i], "--digest") == 0) {
            digest = true;
        } else if (argv[i][0] == '-' || dir != nullptr) {
            usage();
        } else {
            dir = argv[i];
        }
    }
    if (dir == nullptr) usage();

    startupStepDone = stepDone;
    Clock::time_point start = Clock::now();
    last = start;
    lastCpu = threadCpuMs();
    std::size_t counted = loadTree(dir, static_cast<unsigned>(threads));
    Scene scene = buildScene(tree->getRoot(), profmax_val, counted,
                             threads == 0 ? ProcessorCount() : static_cast<unsigned>(threads), stepDone);
    double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    long long peak = static_cast<long long>(usage.ru_maxrss) * 1024;
    long long entries = scene.quadrilateres.count();

    std::printf("entries %lld\n", entries);
    if (threads == 1) std::printf("threads 1 (sequential scan)\n");
    else if (threads == 0) std::printf("threads one per processor\n");
    else std::printf("threads %ld\n", threads);
    for (const Step& s : steps) std::printf("%-8s %10.1f ms  (%.1f ms CPU on this thread)\n", s.name, s.ms, s.cpuMs);
    std::printf("%-8s %10.1f ms\n", "total", total);
    std::printf("peak RSS %lld bytes, %.1f bytes per entry\n", peak,
                entries > 0 ? static_cast<double>(peak) / static_cast<double>(entries) : 0.0);
    std::printf("root weight %.0f, depth %g\n", tree->getRoot()->weight, static_cast<double>(profmax_val));
    if (digest) {
        Digest t;
        digestTree(t, tree->getRoot());
        Digest s;
        s.add(scene.quadrilateres.data(), sizeof(SQuad) * static_cast<std::size_t>(scene.quadrilateres.count()));
        s.add(scene.lignes.data(), sizeof(SLine) * static_cast<std::size_t>(scene.lignes.count()));
        s.add(scene.btnr.data(), sizeof(SButton) * static_cast<std::size_t>(scene.btnr.count()));
        std::printf("digest tree %016llx scene %016llx\n", static_cast<unsigned long long>(t.h),
                    static_cast<unsigned long long>(s.h));
    }
    return 0;
}
