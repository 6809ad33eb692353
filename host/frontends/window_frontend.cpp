// The front panel in a window: the emulated screen scaled to the CGA's 4:3
// picture, keys passed on as DOS reports them.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "host/captures/screen_files.h"
#include "host/captures/screen_watch.h"
#include "host/frontends/frontend.h"
#include "host/frontends/sdl_library.h"
#include "host/panel/panel_watch.h"
#include "pc/scan_codes.h"

namespace host {

namespace {

constexpr const char* kTitle = "Vantrel front panel (F12 saves the screen)";

// The scan code DOS reports for a key without a character, or 0.
std::uint8_t extended_scan(SDL_Keycode key) {
    using namespace pc::keys;
    if (key >= SDLK_F1 && key <= SDLK_F11) return function_key(1 + (key - SDLK_F1));
    switch (key) {
    case SDLK_HOME: return kHome;
    case SDLK_UP: return kUp;
    case SDLK_PAGEUP: return kPageUp;
    case SDLK_LEFT: return kLeft;
    case SDLK_RIGHT: return kRight;
    case SDLK_END: return kEnd;
    case SDLK_DOWN: return kDown;
    case SDLK_PAGEDOWN: return kPageDown;
    case SDLK_INSERT: return kInsert;
    case SDLK_DELETE: return kDelete;
    default: return 0;
    }
}

// Keys whose character SDL does not report as text input, with their scan code
// and character; scan 0 when the key is none of them.
pc::Keyboard::Key control_key(const SDL_Keysym& key) {
    using namespace pc::keys;
    switch (key.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return kEnter;
    case SDLK_TAB: return kTab;
    case SDLK_BACKSPACE: return kBackspace;
    case SDLK_ESCAPE: return kEscape;
    default: break;
    }
    // Ctrl with a letter gives its control character, as on the PC keyboard.
    if ((key.mod & KMOD_CTRL) && key.sym >= SDLK_a && key.sym <= SDLK_z)
        return {letter_key(char(key.sym)), std::uint8_t(key.sym - SDLK_a + 1)};
    return {0, 0};
}

class WindowFrontend : public Frontend {
public:
    WindowFrontend(const SdlLibrary& sdl, SDL_Window* window, SDL_Renderer* renderer, Colours colours)
        : sdl_(sdl), window_(window), renderer_(renderer), colours_(colours) {
        sdl_.StartTextInput();
    }

    ~WindowFrontend() override {
        if (texture_) sdl_.DestroyTexture(texture_);
        sdl_.DestroyRenderer(renderer_);
        sdl_.DestroyWindow(window_);
        sdl_.Quit();
    }

    void refresh(pc::Machine& machine) override {
        if (!watch_.changed(machine.video()) && !dirty_) return;
        pc::ScreenImage picture = render_picture(machine.video(), colours_);
        if (!dirty_ && picture.width == shown_.width && picture.height == shown_.height && picture.rgb == shown_.rgb)
            return;
        dirty_ = false;
        if (!texture_ || picture.width != shown_.width || picture.height != shown_.height) {
            if (texture_) sdl_.DestroyTexture(texture_);
            texture_ = sdl_.CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, picture.width,
                                         picture.height);
        }
        shown_ = std::move(picture);
        sdl_.UpdateTexture(texture_, nullptr, shown_.rgb.data(), shown_.width * 3);
        draw();
    }

    bool pump(pc::Machine& machine, int timeout_ms) override {
        bool arrived = false;
        SDL_Event event;
        bool have = timeout_ms > 0 ? sdl_.WaitEventTimeout(&event, timeout_ms) : sdl_.PollEvent(&event);
        while (have) {
            arrived = handle(machine, event) || arrived;
            have = sdl_.PollEvent(&event);
        }
        return arrived;
    }

    void set_status(const std::string& status) override {
        if (status == status_) return;
        status_ = status;
        std::string title = kTitle;
        if (!status.empty()) title += " - line " + status;
        sdl_.SetWindowTitle(window_, title.c_str());
    }

private:
    bool handle(pc::Machine& machine, const SDL_Event& event) {
        switch (event.type) {
        case SDL_QUIT:
            request_quit(machine);
            return true;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                dirty_ = true;
                draw();
            }
            return false;
        case SDL_TEXTINPUT:
            // Printable characters come only from here, so a key is never passed twice.
            for (const char* p = event.text.text; *p; ++p) {
                auto c = static_cast<unsigned char>(*p);
                if (c >= 0x20 && c < 0x7F) machine.keyboard().push_char(c);
            }
            return true;
        case SDL_KEYDOWN: {
            // F12 is the host's: it saves the screen and never reaches the
            // program, for which it would be a key that ends the run.
            if (event.key.keysym.sym == SDLK_F12) {
                if (!event.key.repeat) save_picture(machine);
                return false;
            }
            if (std::uint8_t scan = extended_scan(event.key.keysym.sym)) {
                machine.keyboard().push_extended(scan);
                return true;
            }
            if (pc::Keyboard::Key key = control_key(event.key.keysym); key.scan != 0) {
                machine.keyboard().push(key);
                return true;
            }
            return false;
        }
        default:
            return false;
        }
    }

    void save_picture(pc::Machine& machine) const {
        Result<std::string> saved = save_dated_screenshot(machine.video(), colours_, "", std::time(nullptr));
        if (saved)
            std::fprintf(stderr, "vantrel: saved the screen as %s\n", saved->c_str());
        else
            std::fprintf(stderr, "vantrel: %s\n", saved.error().c_str());
    }

    void draw() {
        sdl_.SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        sdl_.RenderClear(renderer_);
        if (texture_) {
            int w = 0, h = 0;
            sdl_.GetRendererOutputSize(renderer_, &w, &h);
            // The CGA picture fills a 4:3 screen whatever its pixel count.
            int pw = w, ph = w * 3 / 4;
            if (ph > h) {
                ph = h;
                pw = h * 4 / 3;
            }
            SDL_Rect target{(w - pw) / 2, (h - ph) / 2, pw, ph};
            sdl_.RenderCopy(renderer_, texture_, nullptr, &target);
        }
        sdl_.RenderPresent(renderer_);
    }

    const SdlLibrary& sdl_;
    SDL_Window* window_;
    SDL_Renderer* renderer_;
    Colours colours_;
    SDL_Texture* texture_ = nullptr;
    ScreenWatch watch_;
    pc::ScreenImage shown_;
    bool dirty_ = true;
    std::string status_;
};

}  // namespace

// The video drivers for the displays the environment names, in SDL's order:
// SDL tries no other (a driver without its display prints its own complaint,
// Wayland's about XDG_RUNTIME_DIR, and the last resorts show nothing). Empty
// when there is no display.
std::string display_drivers() {
    std::string drivers;
    for (auto [variable, driver] : {std::pair{"DISPLAY", "x11"}, std::pair{"WAYLAND_DISPLAY", "wayland"}}) {
        const char* value = std::getenv(variable);
        if (value && *value) drivers += (drivers.empty() ? "" : ",") + std::string(driver);
    }
    return drivers;
}

Result<std::unique_ptr<Frontend>> open_window(Colours colours, int scale) {
    Result<const SdlLibrary*> library = sdl_library();
    if (!library) return Error{library.error()};
    const SdlLibrary& sdl = **library;
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM are the host's
    // A driver the user names in SDL_VIDEODRIVER is taken as it is.
    if (const char* asked = std::getenv("SDL_VIDEODRIVER"); !asked || !*asked) {
        const std::string drivers = display_drivers();
        if (drivers.empty())
            return Error{"cannot open a window: no display (DISPLAY is not set; try --ui terminal or --ui none)"};
        sdl.SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (sdl.Init(SDL_INIT_VIDEO) != 0)
        return Error{std::string("cannot open a window: ") + sdl.GetError() + " (try --ui terminal or --ui none)"};
    // 640x480 per scale step; by default 960x720, a 4:3 picture that fits most screens.
    int width = scale > 0 ? 640 * scale : 960;
    int height = width * 3 / 4;
    SDL_Window* window = sdl.CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                          height, SDL_WINDOW_RESIZABLE);
    SDL_Renderer* renderer = window ? sdl.CreateRenderer(window, -1, 0) : nullptr;
    if (!renderer) {
        Error error{std::string("cannot open a window: ") + sdl.GetError()};
        if (window) sdl.DestroyWindow(window);
        sdl.Quit();
        return error;
    }
    return std::make_unique<WindowFrontend>(sdl, window, renderer, colours);
}

}  // namespace host
