#include "platform/x11_errors.h"

#include <X11/Xlib.h>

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

int ignore(Display*, XErrorEvent*) { return 0; }

int onLostDisplay(Display*) {
    ssize_t written = write(STDERR_FILENO, lostLine.data(), lostLine.size());
    (void)written;
    _exit(1);
}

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
