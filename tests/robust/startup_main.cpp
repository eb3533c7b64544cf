// The whole program over the headless window backend: the real start-up from
// "chemin.txt" in the working directory, the loop and the drawing, then one
// left click at pixel (576, 192) and Escape, both posted on the first frame.
#include "app/window.h"
#include "platform/window_headless.h"

int main() {
    HeadlessOnSwap(
        [](void*) {
            static bool posted = false;
            if (posted) return;
            posted = true;
            HeadlessPostInput(WM_LBUTTONDOWN, 0, static_cast<LPARAM>(576 | (192 << 16)));
            HeadlessPostInput(WM_KEYDOWN, VK_ESCAPE, 0);
        },
        nullptr);
    return WinMain(nullptr, nullptr, nullptr, 0);
}
