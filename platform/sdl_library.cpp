#include "platform/sdl_library.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <type_traits>

namespace {

// The library `file` (`name` to the user) opened, never closed, and each of
// the calls found in it or in the libraries it loads; false with `why` set
// on the first one missing.
template <typename Calls, typename Each>
bool load(const char* name, const char* file, Calls& calls, std::string& why, Each each) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        why = std::string("cannot load ") + name + ": " + (text != nullptr ? text : file);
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

// One library's calls, looked up once.
template <typename Calls>
struct Library {
    std::once_flag once;
    bool ok = false;
    std::string why;
    Calls calls;
    std::atomic<const Calls*> ready{nullptr};

    // The calls, loaded on the first call as `load` does.
    template <typename Each>
    const Calls* get(const char* name, const char* file, Each each, std::string* whyNot) {
        std::call_once(once, [&] {
            ok = load(name, file, calls, why, each);
            if (ok) ready = &calls;
        });
        if (!ok && whyNot != nullptr) *whyNot = why;
        return ok ? &calls : nullptr;
    }
};

Library<SdlCalls> sdl;
Library<TtfCalls> ttf;

}  // namespace

#define ARBO_FIND(name) find(c.name, #name);

const SdlCalls* LoadSdl(std::string* why) {
    return sdl.get("SDL2", "libSDL2-2.0.so.0", [](SdlCalls& c, auto find) { ARBO_SDL_CALLS(ARBO_FIND) }, why);
}

const SdlCalls* LoadedSdl() { return sdl.ready.load(); }

const TtfCalls* LoadTtf(std::string* why) {
    return ttf.get("SDL2_ttf", "libSDL2_ttf-2.0.so.0", [](TtfCalls& c, auto find) { ARBO_TTF_CALLS(ARBO_FIND) }, why);
}
