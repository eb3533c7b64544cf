#include "ui/Click.h"

#include "platform/process.h"

#include <cstddef>
#include <cstring>
#include <vector>

void scenePoint(int px, int py, float* x, float* y) {
    // The differences are taken in 64 bits so that no int argument overflows;
    // from the window they are 16-bit values anyway.
    *x = static_cast<float>(static_cast<double>(static_cast<long long>(px) - 384) / 384);
    *y = static_cast<float>(static_cast<double>(384 - static_cast<long long>(py)) / 384);
}

namespace {

// The four edges of every button, in list order: a click reads 16 bytes per
// button instead of the whole 168-byte record. Remade whenever the button
// list's block or count differs from the one it was made from.
struct Edges {
    float xmin;
    float xmax;
    float ymin;
    float ymax;
};

struct EdgeCache {
    std::vector<Edges> edges;
    const SButton* block = nullptr;
    int count = -1;
};

EdgeCache& edgeCache() {
    static EdgeCache cache;
    return cache;
}

const std::vector<Edges>& currentEdges() {
    EdgeCache& cache = edgeCache();
    if (cache.block != btnr || cache.count != countbtnr) {
        std::size_t n = countbtnr > 0 ? static_cast<std::size_t>(countbtnr) : 0;
        cache.edges.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            cache.edges[i] = Edges{btnr[i].xmin, btnr[i].xmax, btnr[i].ymin, btnr[i].ymax};
        cache.block = btnr;
        cache.count = countbtnr;
    }
    return cache.edges;
}

}  // namespace

void prepareHitTest() { currentEdges(); }

void forgetHitTest() {
    edgeCache().block = nullptr;
    edgeCache().count = -1;
}

void chooseName(float x, float y, char (&chosen)[kButtonNameSize]) {
    const std::vector<Edges>& edges = currentEdges();
    float bestWidth = 1.0f;
    float bestHeight = 1.0f;
    std::size_t best = edges.size();  // none yet
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const Edges& b = edges[i];
        if (!(x > b.xmin) || !(b.xmax > x) || !(y > b.ymin) || !(b.ymax > y)) continue;
        float w = b.xmax - b.xmin;
        float h = b.ymax - b.ymin;
        if (w <= bestWidth || h <= bestHeight) {
            bestWidth = w;
            bestHeight = h;
            best = i;
        }
    }
    if (best == edges.size()) {
        std::memcpy(chosen, kNoZone, sizeof kNoZone);
        return;
    }
    std::memcpy(chosen, btnr[best].name, kButtonNameSize);
    // The layouts always terminate a name; the command must never read past
    // the field even if one didn't.
    chosen[kButtonNameSize - 1] = 0;
}

void afficher_nom(int px, int py) {
    float x = 0;
    float y = 0;
    scenePoint(px, py, &x, &y);
    char chosen[kButtonNameSize];
    chooseName(x, y, chosen);
    RunCommandAndWait("afficher", chosen);
}
