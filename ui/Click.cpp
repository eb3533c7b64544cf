#include "ui/Click.h"

#include "platform/process.h"

#include <cstring>

void scenePoint(int px, int py, float* x, float* y) {
    // The differences are taken in 64 bits so that no int argument overflows;
    // from the window they are 16-bit values anyway.
    *x = static_cast<float>(static_cast<double>(static_cast<long long>(px) - 384) / 384);
    *y = static_cast<float>(static_cast<double>(384 - static_cast<long long>(py)) / 384);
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
            // The layouts always terminate a name; the command must never
            // read past the field even if one didn't.
            chosen[kButtonNameSize - 1] = 0;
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
