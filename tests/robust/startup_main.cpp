// The whole program over the headless window backend: the real start-up from
// "chemin.txt" in the working directory, the loop and the drawing, then one
// left click at pixel (576, 192), posted on the first frame (the white one
// shown while the tree loads: the click waits for the picture's buttons), and
// Escape on the next (the picture).
#include "app/window.h"
#include "platform/window_headless.h"

int main() {
    HeadlessOnSwap(
        [](void*) {
            static int frames = 0;
            ++frames;
            if (frames == 1) HeadlessPostInput(WM_LBUTTONDOWN, 0, static_cast<LPARAM>(576 | (192 << 16)));
            if (frames == 2) HeadlessPostInput(WM_KEYDOWN, VK_ESCAPE, 0);
        },
        nullptr);
    return WinMain(nullptr, nullptr, nullptr, 0);
}
