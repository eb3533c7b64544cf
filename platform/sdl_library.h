// The functions of SDL2 and SDL2_ttf that the window and text facilities
// call, looked up in the libraries the first time a window or a font is
// wanted, not linked: a run that opens neither (a picture written to a file,
// an export, an index, --version) then loads none of them, nor the fifty-odd
// libraries they bring (sound, Wayland, D-Bus...), some 8 ms of its start.
// Internal to platform/.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>

#include <string>

#define ARBO_SDL_CALLS(X)                                                                                         \
    X(SDL_CreateWindow) X(SDL_DestroyWindow) X(SDL_EventState) X(SDL_GL_CreateContext) X(SDL_GL_DeleteContext) \
    X(SDL_GL_LoadLibrary) X(SDL_GL_MakeCurrent) X(SDL_GL_SetAttribute) X(SDL_GL_UnloadLibrary) X(SDL_GetError)   \
    X(SDL_GetWindowWMInfo) X(SDL_InitSubSystem) X(SDL_PollEvent) X(SDL_PushEvent) X(SDL_Quit)                    \
    X(SDL_RegisterEvents) X(SDL_SetHint) X(SDL_SetHintWithPriority) X(SDL_SetWindowMaximumSize)                  \
    X(SDL_SetWindowMinimumSize) X(SDL_TLSCleanup) X(SDL_WaitEventTimeout) X(SDL_WasInit)

#define ARBO_TTF_CALLS(X)                                                                                     \
    X(TTF_CloseFont) X(TTF_FontLineSkip) X(SDL_GetError) X(TTF_Init) X(TTF_OpenFont) X(TTF_RenderUTF8_Shaded) \
    X(TTF_SizeUTF8) X(TTF_WasInit) X(SDL_FreeSurface) X(SDL_LockSurface) X(SDL_UnlockSurface)

#define ARBO_LIBRARY_CALL(name) decltype(&::name) name = nullptr;

// Each member is the library's function of the same name.
struct SdlCalls {
    ARBO_SDL_CALLS(ARBO_LIBRARY_CALL)
};
struct TtfCalls {
    ARBO_TTF_CALLS(ARBO_LIBRARY_CALL)
};

#undef ARBO_LIBRARY_CALL

// Loads libSDL2 and looks its functions up, once, whichever thread asks
// first; later calls give the same answer. The calls, which stay valid to the
// end of the process (the library is never unloaded), or null with `*why`
// set (when given) to one line saying what is missing.
const SdlCalls* LoadSdl(std::string* why = nullptr);

// The calls when LoadSdl has loaded them, else null: loads nothing.
const SdlCalls* LoadedSdl();

// The same for libSDL2_ttf, with the functions of libSDL2 that text drawing
// needs (the library loads libSDL2 itself): the surface ones, and
// SDL_GetError, which TTF_GetError names.
const TtfCalls* LoadTtf(std::string* why = nullptr);
