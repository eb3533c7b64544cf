// The window backend for a real display, over SDL2: one SDL window with an
// OpenGL surface per window handle, and SDL's events turned into messages.
// SDL is loaded when the display is first asked for (platform/sdl_library.h).
#include "platform/window_internal.h"
#include "platform/sdl_library.h"
#include "platform/x11_errors.h"
#include "platform/x11_glx.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// SDL's functions, once videoReady has loaded them: every call of one below
// comes after it, or asks first whether SDL was loaded at all.
const SdlCalls* sdl = nullptr;

SDL_Window* sdlWindow(HWND__* window) { return static_cast<SDL_Window*>(window->native); }

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The X display named by DISPLAY, "" when unset.
std::string displayName() {
    const char* value = std::getenv("DISPLAY");
    return value != nullptr ? value : "";
}

// Whether SDL's video is open (videoReady succeeded and no PlatformShutdown
// since), and the event type that wakes a wait from another thread.
bool ready = false;
std::atomic<Uint32> wakeEvent{0};
// PlatformCheckDisplay loaded the OpenGL library itself: one load for
// PlatformShutdown to give back.
bool libraryLoaded = false;

// Opens SDL's video on the X display, once. The X11 driver is the only one
// tried, whatever SDL_VIDEODRIVER says: elsewhere SDL would fall back to a
// Wayland surface or to drivers that draw nowhere (offscreen, dummy), and a
// session without an X server should be told so rather than get a window
// nobody can see.
bool videoReady() {
    if (ready) return true;
    if (!envSet("DISPLAY")) {
        if (envSet("WAYLAND_DISPLAY"))
            platform_window::setError(std::string("DISPLAY is not set (only a Wayland display, WAYLAND_DISPLAY=\"") +
                                      std::getenv("WAYLAND_DISPLAY") + "\"; arbo needs an X server such as Xwayland)");
        else
            platform_window::setError("DISPLAY is not set");
        return false;
    }
    std::string missing;
    sdl = LoadSdl(&missing);
    if (sdl == nullptr) {
        platform_window::setError(missing);
        return false;
    }
    sdl->SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    // Closing the last window is a close request for that window, not a
    // separate quit request as well.
    sdl->SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A press that gives the window focus is a press like any other; SDL
    // would otherwise drop one that comes just after the focus.
    sdl->SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The program decides itself what TERM and INT do (platform/signals.h);
    // SDL would turn them into a quit event that nobody reads while the
    // program waits for a command.
    sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Without a session bus, libdbus would try to start one (dbus-launch)
    // for SDL's input method and screen saver requests at start: a process
    // per try, and memory it never gives back. A session without a bus has
    // none to offer: SDL is told so while it starts, the environment given
    // back right after (the commands the viewer runs see it unchanged).
    platform_x11::ignoreErrors();
    const bool noBus = !envSet("DBUS_SESSION_BUS_ADDRESS");
    if (noBus) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    int initialised = sdl->SDL_InitSubSystem(SDL_INIT_VIDEO);
    if (noBus) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (initialised != 0) {
        // SDL says "x11 not available" when the display can't be opened;
        // any other reason is passed on.
        std::string reason = sdl->SDL_GetError();
        std::string text = "cannot open display \"" + displayName() + "\"";
        if (reason != "x11 not available" && !reason.empty()) text += ": " + reason;
        platform_window::setError(text);
        return false;
    }
    Uint32 type = sdl->SDL_RegisterEvents(1);
    wakeEvent = type != static_cast<Uint32>(-1) ? type : static_cast<Uint32>(SDL_USEREVENT);
    ready = true;
    return true;
}

// Standard error sent to a temporary file from construction to release(),
// then given back; release(true) copies what was written meanwhile to it.
// Without a temporary file, nothing is held.
class HeldStderr {
public:
    HeldStderr() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = file_ != nullptr ? dup(STDERR_FILENO) : -1;
        if (saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) drop();
    }
    ~HeldStderr() { release(true); }
    HeldStderr(const HeldStderr&) = delete;
    HeldStderr& operator=(const HeldStderr&) = delete;

    void release(bool show) {
        if (file_ == nullptr) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        if (show) {
            std::rewind(file_);
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) std::fwrite(buffer, 1, n, stderr);
            std::fflush(stderr);
        }
        drop();
    }

private:
    void drop() {
        if (saved_ >= 0) close(saved_);
        if (file_ != nullptr) std::fclose(file_);
        saved_ = -1;
        file_ = nullptr;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// The one pixel format offered: RGBA, double buffered, 24-bit colour, 16-bit
// depth. A window made after this call gets it.
void askPixelFormat() {
    sdl->SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    sdl->SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    sdl->SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    sdl->SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    sdl->SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
}

// The virtual-key code of an SDL key, 0 when it has none here.
WPARAM virtualKey(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70 + (key - SDLK_F1);
    switch (key) {
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_RETURN: return 0x0D;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_HOME: return VK_HOME;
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
    case SDL_SYSWMEVENT:
        // The window destroyed by another client (xdotool windowclose, say):
        // there is nothing left to show into.
        if (event.syswm.msg != nullptr && event.syswm.msg->subsystem == SDL_SYSWM_X11)
            platform_x11::endIfWindowDestroyed(&event.syswm.msg->msg.x11.event);
        break;
    case SDL_QUIT:  // the session or Ctrl-C asks the program to end
        platform_window::postMessage(window, WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) platform_window::postMessage(window, WM_CLOSE, 0, 0);
        // The server lost what the window showed (it was covered, or mapped
        // anew): it must be drawn again.
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) platform_window::postMessage(window, WM_PAINT, 0, 0);
        // Any change of the drawing area's size, asked for by the window
        // manager or anyone else despite the size hints.
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            platform_window::postMessage(window, WM_SIZE, 0, pointParam(event.window.data1, event.window.data2));
        break;
    case SDL_KEYDOWN:
        if (WPARAM key = virtualKey(event.key.keysym.sym))
            platform_window::postMessage(window, WM_KEYDOWN, key, event.key.repeat ? 0x40000001 : 1);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT)
            platform_window::postMessage(window, WM_LBUTTONDOWN, 0x0001, pointParam(event.button.x, event.button.y));
        if (event.button.button == SDL_BUTTON_RIGHT)
            platform_window::postMessage(window, WM_RBUTTONDOWN, 0x0002, pointParam(event.button.x, event.button.y));
        break;
    case SDL_TEXTINPUT:
        // A character no key code gives, whatever keys the layout makes it
        // with: '?' only (letters and digits come through TranslateMessage).
        if (event.text.text[0] == '?' && event.text.text[1] == '\0')
            platform_window::postMessage(window, WM_CHAR, '?', 1);
        break;
    case SDL_MOUSEMOTION:
        platform_window::postMessage(window, WM_MOUSEMOVE, 0, pointParam(event.motion.x, event.motion.y));
        break;
    default: break;
    }
}


}  // namespace

struct HGLRC__ {
    void* context;  // a GLXContext
    void* display;  // the Display* it was made on
};

namespace platform_window {

bool nativeCreate(HWND__* window, const char* title, int x, int y, int width, int height, DWORD style) {
    if (!videoReady()) return false;
    // The surface gets the pixel format when the window is made.
    askPixelFormat();
    Uint32 flags = SDL_WINDOW_OPENGL;
    flags |= (style & WS_VISIBLE) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if ((style & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
    // The size given is the drawing area's, so drawing and click mapping agree
    // pixel for pixel whatever frame the window manager adds.
    SDL_Window* native = sdl->SDL_CreateWindow(title, x, y, width, height, flags);
    if (native == nullptr) {
        setError(std::string("cannot create the window: ") + sdl->SDL_GetError());
        return false;
    }
    // The window keeps its size: minimum and maximum size hints both at the
    // size made, which window managers, tiling ones too, honour by leaving
    // the window as it is (a tiling one floats it).
    sdl->SDL_SetWindowMinimumSize(native, width, height);
    sdl->SDL_SetWindowMaximumSize(native, width, height);
    window->native = native;
    // Told when another client destroys the window: X's own events, which
    // SDL passes on only when asked.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (sdl->SDL_GetWindowWMInfo(native, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        sdl->SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        platform_x11::watchWindow(info.info.x11.window);
        window->nativeDisplay = info.info.x11.display;
        window->nativeId = info.info.x11.window;
    }
    return true;
}

void nativeDestroy(HWND__* window) {
    // Errors about the window from now on are the viewer's own doing.
    platform_x11::unwatchWindow();
    if (window->native != nullptr) sdl->SDL_DestroyWindow(sdlWindow(window));
    window->native = nullptr;
    window->nativeDisplay = nullptr;
    window->nativeId = 0;
}

void nativePump() {
    if (sdl == nullptr || !sdl->SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_Event event;
    while (sdl->SDL_PollEvent(&event) != 0) translate(event);
}

bool nativeWait(unsigned milliseconds) {
    if (sdl == nullptr || !sdl->SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_Event event;
    if (sdl->SDL_WaitEventTimeout(&event, static_cast<int>(milliseconds)) != 0) translate(event);
    nativePump();
    return true;
}

void nativeWake() {
    Uint32 type = wakeEvent;
    if (type == 0) return;  // no display open: nobody waits on it (and SDL may not be loaded)
    SDL_Event event{};
    event.type = type;
    sdl->SDL_PushEvent(&event);
}

}  // namespace platform_window

BOOL PlatformCheckDisplay() {
    static bool usable = false;
    if (usable) return 1;
    if (!videoReady()) return 0;
    const std::string where = " on display \"" + displayName() + "\"";
    // A broken OpenGL stack (no DRI driver, for one) makes the server refuse
    // a context: an X error, which Xlib's default handler turns into an exit
    // in the middle of SDL. Mesa's loader also prints lines of its own: they
    // are held back, and printed only when the check passes, so that a
    // failure is told in the caller's one line.
    HeldStderr held;
    platform_x11::beginCatchingErrors();
    std::string failure;
    SDL_Window* probe = nullptr;
    SDL_GLContext context = nullptr;
    // SDL loads the library for the first OpenGL window and keeps it while
    // one lives; loaded here, it stays loaded for the real window.
    if (sdl->SDL_GL_LoadLibrary(nullptr) != 0) {
        std::string reason = sdl->SDL_GetError();
        // SDL says "Failed loading ..." when the library itself can't be
        // loaded; anything else is about the display (a server without GLX).
        failure = reason.rfind("Failed loading", 0) == 0 ? "cannot load the OpenGL library: " + reason
                                                          : "no OpenGL" + where + ": " + reason;
    } else {
        libraryLoaded = true;
        askPixelFormat();
        probe = sdl->SDL_CreateWindow("arbo", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (probe == nullptr) failure = "no OpenGL visual" + where + ": " + sdl->SDL_GetError();
    }
    if (probe != nullptr) {
        context = sdl->SDL_GL_CreateContext(probe);
        if (context == nullptr) failure = "cannot create an OpenGL context" + where + ": " + sdl->SDL_GetError();
    }
    if (context != nullptr) {
        sdl->SDL_GL_MakeCurrent(probe, nullptr);
        sdl->SDL_GL_DeleteContext(context);
    }
    if (probe != nullptr) sdl->SDL_DestroyWindow(probe);
    std::string xError = platform_x11::endCatchingErrors();
    // An X error with a context made anyway: the context would not draw.
    if (failure.empty() && !xError.empty()) failure = "cannot create an OpenGL context" + where + ": " + xError;
    platform_window::setError(failure);
    held.release(failure.empty());
    if (!failure.empty()) return 0;
    usable = true;
    return 1;
}

namespace {

// Keeps every library loaded now loaded until the process ends, whatever
// closes it later. Shutting SDL down unloads the OpenGL libraries, the
// driver under them and D-Bus; what they still hold would then be memory no
// loaded code points to, which a leak checker takes for the program's own
// leaks. The process is ending: nothing is gained by unloading them.
void keepLibrariesLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                if (void* library = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
                    dlclose(library);
            return 0;
        },
        nullptr);
}

}  // namespace

void PlatformShutdown() {
    keepLibrariesLoaded();
    if (sdl == nullptr) return;  // SDL never loaded: nothing of it to give back
    if (libraryLoaded && sdl->SDL_WasInit(SDL_INIT_VIDEO) != 0) sdl->SDL_GL_UnloadLibrary();
    libraryLoaded = false;
    if (sdl->SDL_WasInit(0) != 0 || ready) sdl->SDL_Quit();
    // SDL's per-thread data of this thread (the current context, its error
    // text) is not part of what SDL_Quit gives back.
    sdl->SDL_TLSCleanup();
    ready = false;
    wakeEvent = 0;
    // SDL closes its D-Bus connections but leaves the library's own state,
    // for the program to give back once nothing else uses D-Bus; nothing
    // else of this program does. Only a library already loaded is touched.
    if (void* dbus = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NOLOAD)) {
        if (auto shutdown = reinterpret_cast<void (*)()>(dlsym(dbus, "dbus_shutdown"))) shutdown();
        dlclose(dbus);
    }
}

void PlatformAskNoLibraryThreads() {
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

void PlatformEndOnLostDisplay() { platform_x11::endOnLostDisplay(displayName()); }

namespace {

// The library puts X error handlers of its own around the making of a
// context and of a window's buffers (at a context's first make-current on
// it), and puts back the one it found; Xlib has one handler for the whole
// process. Two threads doing so at once could leave the library's in place
// for good, and the errors that tell the window is gone would go unseen:
// those calls are made one thread at a time.
std::mutex glxHandlerCalls;

bool hasGlxWindow(HDC dc) {
    return dc != nullptr && dc->window != nullptr && dc->window->alive && dc->window->native != nullptr &&
           dc->window->nativeDisplay != nullptr && dc->window->nativeId != 0;
}

}  // namespace

// Contexts are made, made current and swapped through GLX directly, not
// through SDL: see platform/x11_glx.h for why.
HGLRC wglCreateContext(HDC dc) {
    if (!hasGlxWindow(dc) || dc->pixelFormat == 0) return nullptr;
    std::lock_guard<std::mutex> one(glxHandlerCalls);
    void* context = platform_glx::createContext(dc->window->nativeDisplay, dc->window->nativeId);
    if (context == nullptr) return nullptr;
    return new HGLRC__{context, dc->window->nativeDisplay};
}

BOOL wglMakeCurrent(HDC dc, HGLRC context) {
    std::lock_guard<std::mutex> one(glxHandlerCalls);
    if (context == nullptr) return platform_glx::makeCurrent(nullptr, 0, nullptr) ? 1 : 0;
    if (!hasGlxWindow(dc)) return 0;
    return platform_glx::makeCurrent(dc->window->nativeDisplay, dc->window->nativeId, context->context) ? 1 : 0;
}

BOOL wglDeleteContext(HGLRC context) {
    if (context == nullptr) return 0;
    std::lock_guard<std::mutex> one(glxHandlerCalls);
    platform_glx::destroyContext(context->display, context->context);
    delete context;
    return 1;
}

void wglReleaseThread() {
    if (const SdlCalls* loaded = LoadedSdl()) loaded->SDL_TLSCleanup();
}

BOOL SwapBuffers(HDC dc) {
    if (!hasGlxWindow(dc)) return 0;
    platform_glx::swapBuffers(dc->window->nativeDisplay, dc->window->nativeId);
    return 1;
}
