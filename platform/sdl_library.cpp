#include "platform/sdl_library.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <type_traits>

namespace {

// The library `file` opened (never closed) and each of the calls found in
// it or in the libraries it loads; false with `why` set on the first one
// missing.
template <typename Calls, typename Each>
bool load(const char* file, Calls& calls, std::string& why, Each each) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        why = std::string("cannot load ") + file + ": " + (text != nullptr ? text : "not found");
        return false;
    }
    bool all = true;
    each(calls, [&](auto& call, const char* name) {
        if (!all) return;
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
        if (call == nullptr) {
            why = std::string(file) + " has no " + name;
            all = false;
        }
    });
    return all;
}

struct Loaded {
    std::once_flag once;
    bool ok = false;
    std::string why;
};

Loaded sdlState;
SdlCalls sdlCalls;
std::atomic<const SdlCalls*> sdlReady{nullptr};

Loaded ttfState;
TtfCalls ttfCalls;

}  // namespace

const SdlCalls* LoadSdl(std::string* why) {
    std::call_once(sdlState.once, [] {
        sdlState.ok = load("libSDL2-2.0.so.0", sdlCalls, sdlState.why, [](SdlCalls& c, auto find) {
#define ARBO_FIND(name) find(c.name, #name);
            ARBO_SDL_CALLS(ARBO_FIND)
#undef ARBO_FIND
        });
        if (sdlState.ok) sdlReady = &sdlCalls;
    });
    if (!sdlState.ok && why != nullptr) *why = sdlState.why;
    return sdlState.ok ? &sdlCalls : nullptr;
}

const SdlCalls* LoadedSdl() { return sdlReady.load(); }

const TtfCalls* LoadTtf(std::string* why) {
    std::call_once(ttfState.once, [] {
        ttfState.ok = load("libSDL2_ttf-2.0.so.0", ttfCalls, ttfState.why, [](TtfCalls& c, auto find) {
#define ARBO_FIND(name) find(c.name, #name);
            ARBO_TTF_CALLS(ARBO_FIND)
#undef ARBO_FIND
        });
    });
    if (!ttfState.ok && why != nullptr) *why = ttfState.why;
    return ttfState.ok ? &ttfCalls : nullptr;
}
