/*
 * Binds SDL at run time through dlopen and dlsym, so a missing library or function becomes an
 * error for the caller.
 */
#include "host/frontends/sdl_library.h"

#include <dlfcn.h>

#include <string>

namespace host {

namespace {

constexpr const char* kSoname = "libSDL2-2.0.so.0";

Result<const SdlLibrary*> open_sdl() {
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Error{std::string("cannot open a window: SDL2 is not installed (") + dlerror() + ")"};
    // Static because its address is returned; the handle stays open, since closing it could unmap
    // the functions.
    static SdlLibrary sdl;
#define VANTREL_SDL_RESOLVE(name)                                                                                  \
    sdl.name = reinterpret_cast<decltype(sdl.name)>(dlsym(handle, "SDL_" #name));                                \
    if (!sdl.name) return Error{std::string("cannot open a window: ") + kSoname + " lacks SDL_" #name};
    VANTREL_SDL_FUNCTIONS(VANTREL_SDL_RESOLVE)
#undef VANTREL_SDL_RESOLVE
    return &sdl;
}

}  // namespace

Result<const SdlLibrary*> sdl_library() {
    // A failure is kept too: later calls return the same error without another try.
    static const Result<const SdlLibrary*> opened = open_sdl();
    return opened;
}

}  // namespace host
