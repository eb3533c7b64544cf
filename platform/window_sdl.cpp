// The window backend for a real display, over SDL2: one SDL window with an
// OpenGL surface per window handle, and SDL's events turned into messages.
#include "platform/window_internal.h"

#include <SDL.h>

#include <string>

namespace {

SDL_Window* sdlWindow(HWND__* window) { return static_cast<SDL_Window*>(window->native); }

bool envSet(const char* name) {
    const char* value = SDL_getenv(name);
    return value != nullptr && *value != '\0';
}

// SDL falls back to drivers that draw nowhere (offscreen, dummy) when there is
// no display; a window nobody can see or close is refused instead, unless the
// user chose the driver.
bool shownToSomeone(const char* driver) {
    if (envSet("SDL_VIDEODRIVER")) return true;
    return driver != nullptr && (SDL_strcmp(driver, "x11") == 0 || SDL_strcmp(driver, "wayland") == 0);
}

bool videoReady() {
    static bool ready = false;
    if (ready) return true;
    if (!envSet("SDL_VIDEODRIVER") && !envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY")) {
        platform_window::setError("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        return false;
    }
    // Closing the last window is a close request for that window, not a
    // separate quit request as well.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A press that gives the window focus is a press like any other; SDL
    // would otherwise drop one that comes just after the focus.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        platform_window::setError(std::string("no display: ") + SDL_GetError());
        return false;
    }
    if (!shownToSomeone(SDL_GetCurrentVideoDriver())) {
        platform_window::setError(std::string("no display: only the \"") + SDL_GetCurrentVideoDriver() +
                                  "\" video driver is available");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    ready = true;
    return true;
}

// The virtual-key code of an SDL key, 0 when it has none here.
WPARAM virtualKey(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70 + (key - SDLK_F1);
    switch (key) {
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_RETURN: return 0x0D;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_SPACE: return 0x20;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_DELETE: return 0x2E;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return 0x10;
    case SDLK_LCTRL: case SDLK_RCTRL: return 0x11;
    case SDLK_LALT: case SDLK_RALT: return 0x12;
    default: return 0;
    }
}

// x in the low and y in the high 16 bits, as unsigned halves.
LPARAM pointParam(int x, int y) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(x) & 0xFFFF) |
                               ((static_cast<std::uint32_t>(y) & 0xFFFF) << 16));
}

void translate(const SDL_Event& event) {
    HWND__* window = platform_window::inputWindow();
    if (window == nullptr) return;
    switch (event.type) {
    case SDL_QUIT:  // the session or Ctrl-C asks the program to end
        platform_window::postMessage(window, WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) platform_window::postMessage(window, WM_CLOSE, 0, 0);
        break;
    case SDL_KEYDOWN:
        if (WPARAM key = virtualKey(event.key.keysym.sym))
            platform_window::postMessage(window, WM_KEYDOWN, key, event.key.repeat ? 0x40000001 : 1);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT)
            platform_window::postMessage(window, WM_LBUTTONDOWN, 0x0001, pointParam(event.button.x, event.button.y));
        break;
    case SDL_MOUSEMOTION:
        platform_window::postMessage(window, WM_MOUSEMOVE, 0, pointParam(event.motion.x, event.motion.y));
        break;
    default: break;
    }
}


}  // namespace

struct HGLRC__ {
    SDL_GLContext context;
    HWND__* window;
};

namespace platform_window {

bool nativeCreate(HWND__* window, const char* title, int x, int y, int width, int height, DWORD style) {
    if (!videoReady()) return false;
    // The one pixel format offered: RGBA, double buffered, 24-bit colour,
    // 16-bit depth. The surface gets it when the window is made.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    Uint32 flags = SDL_WINDOW_OPENGL;
    flags |= (style & WS_VISIBLE) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if ((style & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
    // The size given is the drawing area's, so drawing and click mapping agree
    // pixel for pixel whatever frame the window manager adds.
    SDL_Window* native = SDL_CreateWindow(title, x, y, width, height, flags);
    if (native == nullptr) {
        setError(std::string("cannot create the window: ") + SDL_GetError());
        return false;
    }
    window->native = native;
    return true;
}

void nativeDestroy(HWND__* window) {
    if (window->native != nullptr) SDL_DestroyWindow(sdlWindow(window));
    window->native = nullptr;
}

void nativePump() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) translate(event);
}

}  // namespace platform_window

HGLRC wglCreateContext(HDC dc) {
    if (dc == nullptr || dc->pixelFormat == 0 || dc->window == nullptr || dc->window->native == nullptr)
        return nullptr;
    SDL_GLContext context = SDL_GL_CreateContext(sdlWindow(dc->window));
    if (context == nullptr) return nullptr;
    // Creating a context makes it current; the caller decides when it is.
    SDL_GL_MakeCurrent(sdlWindow(dc->window), nullptr);
    return new HGLRC__{context, dc->window};
}

BOOL wglMakeCurrent(HDC dc, HGLRC context) {
    if (context == nullptr) return SDL_GL_MakeCurrent(nullptr, nullptr) == 0 ? 1 : 0;
    if (dc == nullptr || dc->window == nullptr || !dc->window->alive || dc->window->native == nullptr) return 0;
    if (SDL_GL_MakeCurrent(sdlWindow(dc->window), context->context) != 0) return 0;
    // Frames are paced by the loop, not by the display: no wait on swap. Some
    // servers (Xvfb) can't change it and swap unthrottled anyway.
    SDL_GL_SetSwapInterval(0);
    return 1;
}

BOOL wglDeleteContext(HGLRC context) {
    if (context == nullptr) return 0;
    if (SDL_GL_GetCurrentContext() == context->context) SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(context->context);
    delete context;
    return 1;
}

BOOL SwapBuffers(HDC dc) {
    if (dc == nullptr || dc->window == nullptr || !dc->window->alive || dc->window->native == nullptr) return 0;
    SDL_GL_SwapWindow(sdlWindow(dc->window));
    return 1;
}
