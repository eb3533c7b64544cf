#include "ui/Click.h"

#include "platform/process.h"

#include <cstring>

void scenePoint(int px, int py, float* x, float* y) {
    *x = static_cast<float>(double(px - 384) / 384);
    *y = static_cast<float>(double(384 - py) / 384);
}

void chooseName(float x, float y, char (&chosen)[kButtonNameSize]) {
    std::memcpy(chosen, kNoZone, sizeof kNoZone);
    float bestWidth = 1.0f;
    float bestHeight = 1.0f;
    for (int i = 0; i < countbtnr; ++i) {
        const SButton& b = btnr[i];
        if (!(x > b.xmin) || !(b.xmax > x) || !(y > b.ymin) || !(b.ymax > y)) continue;
        float w = b.xmax - b.xmin;
        float h = b.ymax - b.ymin;
        if (w <= bestWidth || h <= bestHeight) {
            bestWidth = w;
            bestHeight = h;
            std::memcpy(chosen, b.name, kButtonNameSize);
        }
    }
}

void afficher_nom(int px, int py) {
    float x = 0;
    float y = 0;
    scenePoint(px, py, &x, &y);
    char chosen[kButtonNameSize];
    chooseName(x, y, chosen);
    RunCommandAndWait("afficher", chosen);
}
