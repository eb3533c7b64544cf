#include "platform/x11_glx.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace {

Display* connection(void* display) { return static_cast<Display*>(display); }

bool hasExtension(Display* display, const char* name) {
    const char* all = glXQueryExtensionsString(display, DefaultScreen(display));
    if (all == nullptr) return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(all, name); at != nullptr; at = std::strstr(at + length, name))
        if ((at == all || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    return false;
}

// Frames are paced by the viewer's loop, not by the display: a swap that
// waited for the refresh would hold a frame back. Some servers (Xvfb) swap
// unthrottled whatever is asked.
void swapWithoutWaiting(Display* display, GLXDrawable drawable) {
    using Mesa = int (*)(unsigned);
    using Ext = void (*)(Display*, GLXDrawable, int);
    if (hasExtension(display, "GLX_MESA_swap_control")) {
        if (auto set = reinterpret_cast<Mesa>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA"))))
            set(0);
    } else if (hasExtension(display, "GLX_EXT_swap_control")) {
        if (auto set = reinterpret_cast<Ext>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT"))))
            set(display, drawable, 0);
    }
}

}  // namespace

namespace platform_glx {

void* createContext(void* display, unsigned long xwindow) {
    XWindowAttributes attributes;
    // Fails only with an error: the window destroyed under the viewer, which
    // the process's handler ends on when it is the watched window.
    if (XGetWindowAttributes(connection(display), xwindow, &attributes) == 0 || attributes.visual == nullptr)
        return nullptr;
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    wanted.screen = XScreenNumberOfScreen(attributes.screen);
    int count = 0;
    XVisualInfo* visual = XGetVisualInfo(connection(display), VisualIDMask | VisualScreenMask, &wanted, &count);
    if (visual == nullptr) return nullptr;
    GLXContext context = glXCreateContext(connection(display), visual, nullptr, True);
    XFree(visual);
    return context;
}

bool makeCurrent(void* display, unsigned long xwindow, void* context) {
    if (context == nullptr) {
        Display* current = glXGetCurrentDisplay();
        return current == nullptr || glXMakeCurrent(current, None, nullptr) == True;
    }
    if (glXMakeCurrent(connection(display), xwindow, static_cast<GLXContext>(context)) != True) return false;
    swapWithoutWaiting(connection(display), xwindow);
    return true;
}

void destroyContext(void* display, void* context) {
    if (glXGetCurrentContext() == static_cast<GLXContext>(context)) glXMakeCurrent(connection(display), None, nullptr);
    glXDestroyContext(connection(display), static_cast<GLXContext>(context));
}

void swapBuffers(void* display, unsigned long xwindow) { glXSwapBuffers(connection(display), xwindow); }

}  // namespace platform_glx
