// A visible 768 by 768 window with a double-buffered OpenGL context made
// current on this thread, opened directly through SDL (the display comes from
// DISPLAY, for example a private Xvfb), and reading of its back buffer.
#pragma once

#include <SDL.h>
#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <vector>

class GlWindow {
public:
    static constexpr int kSize = 768;

    GlWindow() {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            error_ = SDL_GetError();
            return;
        }
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
        window_ = SDL_CreateWindow("draw test", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (window_ == nullptr) {
            error_ = SDL_GetError();
            return;
        }
        context_ = SDL_GL_CreateContext(window_);
        if (context_ == nullptr || SDL_GL_MakeCurrent(window_, context_) != 0) {
            error_ = SDL_GetError();
            return;
        }
        // Not supported under Xvfb (returns -1), where swaps aren't throttled anyway.
        SDL_GL_SetSwapInterval(0);
    }
    // SDL stays initialised: SDL_Quit would close the display and unload the GL
    // driver with blocks of its own still allocated, which the leak checker
    // would then report. The process's end releases them.
    ~GlWindow() {
        if (context_ != nullptr) SDL_GL_DeleteContext(context_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    void swap() { SDL_GL_SwapWindow(window_); }

private:
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    std::string error_;
};

// The back buffer over the viewport, RGBA, bottom row first.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* at(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
    }
    bool operator==(const Frame&) const = default;
};

inline Frame readFrame() {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    Frame f;
    f.width = viewport[2];
    f.height = viewport[3];
    f.rgba.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    glReadPixels(viewport[0], viewport[1], f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba.data());
    return f;
}
