// Xlib's error handler around a stretch of X11 calls made through SDL.
// Private to the SDL window backend.
#pragma once

#include <string>

namespace platform_x11 {

// From now until endCatchingErrors, X protocol errors of any connection of
// the process are recorded instead of ending it (Xlib's default handler
// prints them and exits). SDL puts its own handler around some of its calls
// and gives this one back afterwards.
void beginCatchingErrors();

// Gives the handler before beginCatchingErrors back. Returns the text of the
// first error caught meanwhile, "" when there was none.
std::string endCatchingErrors();

// From now on, an I/O error on any X connection of the process (the server
// went away) prints "arbo: lost the connection to display \"NAME\"" on
// stderr and ends the process with status 1 at once; and an X protocol error
// (a request about a window already destroyed, say) is ignored rather than
// ending it, as Xlib's default handler does.
void endOnLostDisplay(const std::string& name);

// From now until unwatchWindow, the window `xid` is the viewer's own: when
// another client destroys it, the process prints "arbo: the window was
// destroyed" on stderr and ends with status 1 at once, whichever of its
// threads learns of it first (a request about the window failing with
// BadWindow or BadDrawable, or its DestroyNotify, given to
// endIfWindowDestroyed).
void watchWindow(unsigned long xid);

// The window is about to be destroyed by the viewer itself: errors about it
// are ignored from now on, like any other.
void unwatchWindow();

// Ends the process as watchWindow says when `xevent` (an XEvent) tells that
// the watched window was destroyed; otherwise does nothing.
void endIfWindowDestroyed(const void* xevent);

// From now on an X protocol error is ignored instead of ending the process.
// Called before SDL opens the display, so that what SDL puts back after its
// own handlers, at shut-down too, is this one and not Xlib's default.
void ignoreErrors();

}  // namespace platform_x11
