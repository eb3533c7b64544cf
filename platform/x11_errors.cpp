#include "platform/x11_errors.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstddef>
#include <unistd.h>

namespace {

using Handler = int (*)(Display*, XErrorEvent*);

Handler previous = nullptr;
std::string first;

int record(Display* display, XErrorEvent* event) {
    if (first.empty()) {
        char text[256] = "";
        XGetErrorText(display, event->error_code, text, sizeof text);
        first = text[0] != '\0' ? text : "X error";
    }
    return 0;
}

// The line endOnLostDisplay prints, made before it is needed: the handler
// runs with the connection broken and should allocate nothing.
std::string lostLine;

// The viewer's window while another client could destroy it under it, 0
// when none is watched. Read by the error handler, on any thread.
std::atomic<unsigned long> watched{0};

constexpr char kDestroyedLine[] = "arbo: the window was destroyed\n";

// Set by the first thread that ends the process from a handler.
std::atomic<bool> ending{false};

// Ends the process with `line` on stderr. Several threads may learn at once
// that the window or the display is gone: the first says so and ends the
// process; the others wait for it, so that the line is written once and
// none of them goes back to a request that failed.
[[noreturn]] void endWith(const char* line, std::size_t length) {
    if (!ending.exchange(true)) {
        ssize_t written = write(STDERR_FILENO, line, length);
        (void)written;
        _exit(1);
    }
    for (;;) pause();
}

// Nothing of the viewer can go on without its window, and the OpenGL library
// must not go on drawing into one that is gone: the process ends here.
[[noreturn]] void endDestroyed() { endWith(kDestroyedLine, sizeof kDestroyedLine - 1); }

int ignore(Display*, XErrorEvent* event) {
    const unsigned long window = watched.load();
    if (window != 0 && event->resourceid == window &&
        (event->error_code == BadWindow || event->error_code == BadDrawable))
        endDestroyed();
    return 0;
}

int onLostDisplay(Display*) { endWith(lostLine.data(), lostLine.size()); }

}  // namespace

namespace platform_x11 {

void endOnLostDisplay(const std::string& name) {
    lostLine = "arbo: lost the connection to display \"" + name + "\"\n";
    XSetIOErrorHandler(onLostDisplay);
    ignoreErrors();
}

void ignoreErrors() {
    // A protocol error is no reason to end: Xlib's default handler would
    // exit on one as harmless as a wake-up sent to a window just destroyed.
    XSetErrorHandler(ignore);
}

void watchWindow(unsigned long xid) { watched = xid; }

void unwatchWindow() { watched = 0; }

void endIfWindowDestroyed(const void* xevent) {
    const XEvent& event = *static_cast<const XEvent*>(xevent);
    const unsigned long window = watched.load();
    if (window != 0 && event.type == DestroyNotify && event.xdestroywindow.window == window) endDestroyed();
}

void beginCatchingErrors() {
    first.clear();
    previous = XSetErrorHandler(record);
}

std::string endCatchingErrors() {
    XSetErrorHandler(previous);
    previous = nullptr;
    return first;
}

}  // namespace platform_x11
