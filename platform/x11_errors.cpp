#include "platform/x11_errors.h"

#include <X11/Xlib.h>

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

}  // namespace

namespace platform_x11 {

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
