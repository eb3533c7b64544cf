// OpenGL contexts on an X window through GLX, called directly rather than
// through SDL. Private to the SDL window backend.
//
// SDL puts an X error handler of its own around its GLX calls, and Xlib has
// one handler for the whole process: while it is in place, the errors of
// every thread are swallowed. The error that tells another client destroyed
// the window (BadWindow, BadDrawable) then went unseen: SDL read the visual
// its failed request left unset and crashed, or the library took the window
// for one of no size and freed the buffers other threads were drawing into.
// Called here, under the process's own handler (platform_x11::watchWindow),
// that error ends the process with its one line instead.
//
// `display` is the window's Display*, `xwindow` its X window, `context` a
// GLXContext, all as void* and unsigned long so that no X header leaks.
// The caller makes createContext, makeCurrent and destroyContext one
// thread at a time: the library puts handlers of its own around the making
// of a window's buffers too.
#pragma once

namespace platform_glx {

// A new context for the visual of `xwindow`, direct where the library can,
// sharing nothing: the kind SDL_GL_CreateContext makes for an OpenGL
// version below 3. Null when none can be made. Current on no thread; the
// caller owns it and gives it back with destroyContext.
void* createContext(void* display, unsigned long xwindow);

// Makes `context` current on this thread, drawing into `xwindow`, and asks
// for swaps that don't wait for the display's refresh. With a null context,
// makes this thread's current context, if any, current nowhere. False when
// the library refuses.
bool makeCurrent(void* display, unsigned long xwindow, void* context);

// Destroys `context`, made current nowhere first if it is this thread's.
void destroyContext(void* display, void* context);

// Shows the back buffer of `xwindow`, drawn by this thread's context.
void swapBuffers(void* display, unsigned long xwindow);

}  // namespace platform_glx
