#pragma once

// SDL2, opened when a window is asked for: a run without one loads none of
// the display libraries (SDL's own and the X11, Wayland, sound and D-Bus
// libraries it brings), which would take most of its start-up.

#include <SDL.h>

#include "host/common/result.h"

namespace host {

// The SDL functions the window calls, each as the function of that name
// without its SDL_ prefix.
#define VANTREL_SDL_FUNCTIONS(X)                                                                                   \
    X(CreateRenderer) X(CreateTexture) X(CreateWindow) X(DestroyRenderer) X(DestroyTexture) X(DestroyWindow)       \
    X(GetError) X(GetRendererOutputSize) X(Init) X(PollEvent) X(Quit) X(RenderClear) X(RenderCopy)                 \
    X(RenderPresent) X(SetHint) X(SetRenderDrawColor) X(SetWindowTitle) X(StartTextInput) X(UpdateTexture)         \
    X(WaitEventTimeout)

struct SdlLibrary {
#define VANTREL_SDL_POINTER(name) decltype(&SDL_##name) name = nullptr;
    VANTREL_SDL_FUNCTIONS(VANTREL_SDL_POINTER)
#undef VANTREL_SDL_POINTER
};

// The library, opened at the first call and kept for the rest of the run.
Result<const SdlLibrary*> sdl_library();

}  // namespace host
