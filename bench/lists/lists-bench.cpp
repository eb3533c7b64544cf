// Growth of the scene lists one record at a time, as the layouts grow them:
// for each node a rectangle then a button, then for each node a line then a
// button. Prints the time per appended record at several sizes; the growth is
// linear when that time stays flat as the lists get longer.
//
//   lists-bench [MAX_BUTTONS]     (default 2,000,000 buttons)
#include "scene/Scene.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

// Appends like the two layouts do for `nodes` nodes: 2 x nodes buttons.
double grow(Scene& scene, int nodes) {
    SButton button{};
    std::strcpy(button.name, "photo-gf3hcpdx8283.dat");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < nodes; ++i) {
        scene.quadrilateres.append(SQuad{0, 0, 1, 1, 0.5f});
        button.xmin = static_cast<float>(i);
        scene.btnr.append(button);
    }
    for (int i = 0; i < nodes; ++i) {
        scene.lignes.append(SLine{0, 0, 1, 1, 0.5f});
        button.xmin = static_cast<float>(i);
        scene.btnr.append(button);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    long maxButtons = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000000;
    if (maxButtons < 2) {
        std::fprintf(stderr, "usage: lists-bench [MAX_BUTTONS]\n");
        return 2;
    }
    std::printf("%12s %12s %10s %14s\n", "buttons", "records", "seconds", "ns per record");
    double first = 0;
    for (long buttons = maxButtons / 8; buttons <= maxButtons; buttons *= 2) {
        if (buttons < 2) continue;
        Scene scene;
        int nodes = static_cast<int>(buttons / 2);
        double s = grow(scene, nodes);
        long records = 4L * nodes;
        double ns = s * 1e9 / static_cast<double>(records);
        if (first == 0) first = ns;
        std::printf("%12ld %12ld %10.3f %14.1f\n", 2L * nodes, records, s, ns);
        const RecordList<SButton>& btnr = scene.btnr;
        if (btnr.count() != 2 * nodes || btnr[btnr.count() - 1].xmin != static_cast<float>(nodes - 1)) {
            std::fprintf(stderr, "lists-bench: the lists lost records\n");
            return 1;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %ld KiB\n", usage.ru_maxrss);
    return 0;
}
