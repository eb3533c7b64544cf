#include "ui/Click.h"

#include "platform/process.h"

#include <cstring>

void scenePoint(int px, int py, float* x, float* y) {
    // The differences are taken in 64 bits so that no int argument overflows;
    // from the window they are 16-bit values anyway.
    *x = static_cast<float>(static_cast<double>(static_cast<long long>(px) - 384) / 384);
    *y = static_cast<float>(static_cast<double>(384 - static_cast<long long>(py)) / 384);
}

HitTest::HitTest(const RecordList<SButton>& buttons) : buttons_(buttons.data()) {
    std::size_t n = buttons.count() > 0 ? static_cast<std::size_t>(buttons.count()) : 0;
    edges_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const SButton& b = buttons[i];
        edges_[i] = Edges{b.xmin, b.xmax, b.ymin, b.ymax};
    }
}

void chooseName(const HitTest& hit, float x, float y, char (&chosen)[kButtonNameSize]) {
    const std::vector<HitTest::Edges>& edges = hit.edges_;
    float bestWidth = 1.0f;
    float bestHeight = 1.0f;
    std::size_t best = edges.size();  // none yet
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const HitTest::Edges& b = edges[i];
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
    std::memcpy(chosen, hit.buttons_[best].name, kButtonNameSize);
    // The layouts always terminate a name; the command must never read past
    // the field even if one didn't.
    chosen[kButtonNameSize - 1] = 0;
}

void afficher_nom(const HitTest& hit, int px, int py) {
    float x = 0;
    float y = 0;
    scenePoint(px, py, &x, &y);
    char chosen[kButtonNameSize];
    chooseName(hit, x, y, chosen);
    RunCommandAndWait("afficher", chosen);
}
