#include "platform/offscreen.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

struct OffscreenContext::Handles {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
};

namespace {

// EGL's error code as a word for a message.
std::string eglErrorWord() {
    switch (eglGetError()) {
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_SUCCESS: return "no reason given";
    default: return "EGL error";
    }
}

bool hasWord(const char* list, const char* word) {
    if (list == nullptr) return false;
    const std::size_t n = std::strlen(word);
    for (const char* p = list; (p = std::strstr(p, word)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

void release(OffscreenContext::Handles& h) {
    if (h.display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (h.context != EGL_NO_CONTEXT) eglDestroyContext(h.display, h.context);
    if (h.surface != EGL_NO_SURFACE) eglDestroySurface(h.display, h.surface);
    // The display stays initialised: terminating it unloads Mesa's driver,
    // and with it the only pointers to memory the driver keeps for the
    // process (the leak check at exit then counts that memory as lost).
    eglReleaseThread();
    h = OffscreenContext::Handles{};
}

}  // namespace

OffscreenContext::OffscreenContext(std::unique_ptr<Handles> handles, int width, int height)
    : handles_(std::move(handles)), width_(width), height_(height) {}

OffscreenContext::~OffscreenContext() { release(*handles_); }

void AskRasterThreads(unsigned count) { setenv("LP_NUM_THREADS", std::to_string(count).c_str(), 0); }

std::unique_ptr<OffscreenContext> OffscreenContext::open(int width, int height, bool libraryThreads,
                                                         std::string* error) {
    if (!libraryThreads) {
        setenv("LP_NUM_THREADS", "0", 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    }
    auto fail = [&](std::string why, Handles* h) {
        *error = std::move(why);
        if (h != nullptr) release(*h);
        return std::unique_ptr<OffscreenContext>();
    };
    // The platform is asked for by name: EGL's default display would look
    // for a window system (DISPLAY, WAYLAND_DISPLAY) first.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasWord(clientExtensions, "EGL_MESA_platform_surfaceless"))
        return fail("the EGL library has no surfaceless platform (EGL_MESA_platform_surfaceless)", nullptr);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) return fail("the EGL library has no eglGetPlatformDisplayEXT", nullptr);
    auto h = std::make_unique<Handles>();
    h->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (h->display == EGL_NO_DISPLAY) return fail("no surfaceless EGL display: " + eglErrorWord(), nullptr);
    if (!eglInitialize(h->display, nullptr, nullptr)) {
        std::string why = eglErrorWord();
        h->display = EGL_NO_DISPLAY;
        return fail("cannot initialise the surfaceless EGL display: " + why, nullptr);
    }
    if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL offers no desktop OpenGL: " + eglErrorWord(), h.get());
    const EGLint configWanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                   EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                   EGL_BLUE_SIZE,    8,               EGL_NONE};
    // EGL lists deeper colours first (10 bits a channel, say), whose values
    // read back as 8 bits differ from a window's by a step now and then: the
    // config is one of exactly 8 bits a channel, as a window's visual has.
    EGLint count = 0;
    if (!eglChooseConfig(h->display, configWanted, nullptr, 0, &count) || count < 1)
        return fail("no OpenGL pixel format for an offscreen buffer: " + eglErrorWord(), h.get());
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
    if (!eglChooseConfig(h->display, configWanted, configs.data(), count, &count))
        return fail("no OpenGL pixel format for an offscreen buffer: " + eglErrorWord(), h.get());
    // The window's format, as near as the list has it: 8 bits a colour
    // channel, no alpha, a 16-bit depth buffer. The rasterizer fills tiles
    // that a rectangle covers whole in another way when the buffer has no
    // depth, and that way rounds a colour half-way between two steps (a
    // shade of 0.5) to the other one.
    EGLConfig config = nullptr;
    int best = 0;
    for (EGLint i = 0; i < count; ++i) {
        EGLConfig c = configs[static_cast<std::size_t>(i)];
        EGLint red = 0, green = 0, blue = 0, samples = 0, alpha = 0, depth = 0;
        eglGetConfigAttrib(h->display, c, EGL_RED_SIZE, &red);
        eglGetConfigAttrib(h->display, c, EGL_GREEN_SIZE, &green);
        eglGetConfigAttrib(h->display, c, EGL_BLUE_SIZE, &blue);
        eglGetConfigAttrib(h->display, c, EGL_SAMPLES, &samples);
        eglGetConfigAttrib(h->display, c, EGL_ALPHA_SIZE, &alpha);
        eglGetConfigAttrib(h->display, c, EGL_DEPTH_SIZE, &depth);
        if (red != 8 || green != 8 || blue != 8 || samples != 0) continue;
        int score = 1 + (depth == 16 ? 2 : 0) + (alpha == 0 ? 1 : 0);
        if (score > best) {
            best = score;
            config = c;
        }
    }
    if (config == nullptr) return fail("no offscreen pixel format of 8 bits a colour channel", h.get());
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    h->surface = eglCreatePbufferSurface(h->display, config, size);
    if (h->surface == EGL_NO_SURFACE)
        return fail("cannot create an offscreen buffer: " + eglErrorWord(), h.get());
    // No attributes: the library's default, a compatibility context.
    h->context = eglCreateContext(h->display, config, EGL_NO_CONTEXT, nullptr);
    if (h->context == EGL_NO_CONTEXT)
        return fail("cannot create an OpenGL context: " + eglErrorWord(), h.get());
    if (!eglMakeCurrent(h->display, h->surface, h->surface, h->context))
        return fail("cannot make the OpenGL context current: " + eglErrorWord(), h.get());
    glViewport(0, 0, width, height);
    return std::unique_ptr<OffscreenContext>(new OffscreenContext(std::move(h), width, height));
}

bool OffscreenContext::readPixels(std::vector<unsigned char>* rgb) const {
    rgb->clear();
    while (glGetError() != GL_NO_ERROR) {
    }
    const std::size_t row = static_cast<std::size_t>(width_) * 3;
    std::vector<unsigned char> bottomFirst(row * static_cast<std::size_t>(height_));
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glFinish();
    glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, bottomFirst.data());
    glPopClientAttrib();
    if (glGetError() != GL_NO_ERROR) return false;
    // OpenGL counts rows from the bottom.
    rgb->resize(bottomFirst.size());
    for (int y = 0; y < height_; ++y)
        std::memcpy(rgb->data() + static_cast<std::size_t>(y) * row,
                    bottomFirst.data() + static_cast<std::size_t>(height_ - 1 - y) * row, row);
    return true;
}
