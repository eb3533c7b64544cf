// Offscreen OpenGL facility: a rendering context with a framebuffer of its
// own, made without a window or a display (Mesa's surfaceless EGL platform),
// for pictures written to files. OpenGL calls themselves go straight to the
// system's libGL, as for a window's context.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Asks the library for `count` threads of its own to rasterize each
// context's drawing with (Mesa's llvmpipe: LP_NUM_THREADS), where the
// environment does not name a count already; otherwise it takes one a
// processor. Read once, when the first context is made: it goes into the
// process's environment, so it is called before any other thread starts.
void AskRasterThreads(unsigned count);

class OffscreenContext {
public:
    // Destroys the context and its framebuffer, made no longer current on the
    // calling thread first. The EGL display stays initialised (and the
    // driver loaded) until the process ends.
    ~OffscreenContext();
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    // A context of the desktop OpenGL API (the compatibility profile: fixed
    // function and immediate mode, as a window's context has) drawing into a
    // single `width` by `height` framebuffer of 8 bits per colour channel,
    // made current on the calling thread, with the viewport over all of it
    // and every other state at its default. Null, with one line in *error
    // (no line end) saying why, when the library has no such context to give
    // (no EGL, no surfaceless platform, no driver for it); nothing is left
    // behind then. The caller owns the result; it is used and destroyed on
    // the thread that made it. Without `libraryThreads`, for a process that
    // may not start threads (or should not, under an address-space limit),
    // the library is asked before it loads to start none of its own (Mesa
    // rasterizes on the calling thread, LP_NUM_THREADS=0, and keeps no shader
    // cache thread, MESA_SHADER_CACHE_DISABLE=true); those settings are in the
    // process's environment from then on.
    static std::unique_ptr<OffscreenContext> open(int width, int height, bool libraryThreads, std::string* error);

    // Waits for the drawing to finish and reads the framebuffer into *rgb:
    // width * height * 3 bytes, red, green, blue, the top row first. Returns
    // false, *rgb emptied, when the library reports an error.
    bool readPixels(std::vector<unsigned char>* rgb) const;

    int width() const { return width_; }
    int height() const { return height_; }

    // The library's handles, known only to the implementation.
    struct Handles;

private:
    OffscreenContext(std::unique_ptr<Handles> handles, int width, int height);
    std::unique_ptr<Handles> handles_;
    int width_;
    int height_;
};
