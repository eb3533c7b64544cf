// OpenGL context facility: the pixel format of a window's surface, a rendering
// context made current on the calling thread, and the buffer swap. OpenGL calls
// themselves go straight to the system's libGL.
#pragma once

#include "platform/window.h"

using BYTE = std::uint8_t;

struct HGLRC__;
using HGLRC = HGLRC__*;

// A request for a pixel format: 40 bytes, laid out field by field.
struct PIXELFORMATDESCRIPTOR {
    WORD nSize;
    WORD nVersion;
    DWORD dwFlags;
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits;
    BYTE cRedShift;
    BYTE cGreenBits;
    BYTE cGreenShift;
    BYTE cBlueBits;
    BYTE cBlueShift;
    BYTE cAlphaBits;
    BYTE cAlphaShift;
    BYTE cAccumBits;
    BYTE cAccumRedBits;
    BYTE cAccumGreenBits;
    BYTE cAccumBlueBits;
    BYTE cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

constexpr DWORD PFD_DOUBLEBUFFER = 0x01;
constexpr DWORD PFD_DRAW_TO_WINDOW = 0x04;
constexpr DWORD PFD_SUPPORT_OPENGL = 0x20;
constexpr BYTE PFD_TYPE_RGBA = 0;
constexpr BYTE PFD_MAIN_PLANE = 0;

// The index (1 or more) of the pixel format of `dc` closest to *request, or 0
// when there is none or the request is malformed.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* request);

// Gives the surface of `dc` the format `index` (from ChoosePixelFormat).
// Returns non-zero on success, zero for a bad index or a dead device context.
BOOL SetPixelFormat(HDC dc, int index, const PIXELFORMATDESCRIPTOR* request);

// A rendering context for the surface of `dc`, owned by the caller until
// wglDeleteContext; null when none can be made (no pixel format set, no GL).
HGLRC wglCreateContext(HDC dc);

// Makes `context` current on the calling thread, drawing into the back buffer
// of `dc`; with both null, makes no context current. Returns non-zero on success.
BOOL wglMakeCurrent(HDC dc, HGLRC context);

// Destroys `context` (made no longer current first if it is). Returns non-zero
// on success, zero for a null context.
BOOL wglDeleteContext(HGLRC context);

// Shows the finished back buffer of `dc`. Returns non-zero on success.
BOOL SwapBuffers(HDC dc);

// Gives back what the facility keeps for the calling thread once a context
// was made current on it (the window library's per-thread state): for a
// thread other than the one that opened the display, as it ends, with no
// context current on it any more.
void wglReleaseThread();

// Asks the OpenGL library, before it is loaded (call it before
// PlatformCheckDisplay), to start no threads of its own, for a process that
// may not have any: Mesa then rasterizes on the drawing thread
// (LP_NUM_THREADS=0) and keeps no shader cache thread
// (MESA_SHADER_CACHE_DISABLE=true); its GL thread is off unless asked for.
// These settings are in the process's environment from then on. The
// headless backend loads no library: nothing to ask.
void PlatformAskNoLibraryThreads();
