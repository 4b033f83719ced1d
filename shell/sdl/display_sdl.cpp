// The SDL backend's display, its mode, the window and the picture shown in it.
//
// Display mode: SDL switches to the mode when the full-screen window appears
// and switches back when SDL shuts down, which platformEndProcess does before
// the process ends. Without the build's mode the window covers the desktop.
// The picture is always drawn into a framebuffer of the build's size (the
// piece draws its lower left part, smaller where the frame rate asks for it)
// and blitted to the window at present time: one to one at the build's mode
// and size, else stretched smoothly with its shape kept and black bars
// around, whatever size the window has by then (a full-screen window gets its
// size only once the display has answered).
//
// On Wayland there are no display modes to switch to: the full-screen window
// covers the output and the picture is scaled into it, as where an X server
// lacks the mode. A compositor without a seat is never handed to SDL, which
// dies on one (wayland_seat.h): the piece says so in its one line. A --window
// gets its title bar from libdecor where the compositor draws none (GNOME,
// Weston), through the plugin that the set-up installs with SDL.
//
// The swap interval is chosen, not left to the driver: adaptive where the
// driver grants it (a frame on time waits for the vertical blank, one late is
// shown at once rather than a whole refresh later), else every frame waits
// for the vertical blank; the picture never tears by default.
#include <SDL.h>
#include <SDL_syswm.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "picture.h"
#include "platform.h"
#include "sdl_backend.h"
#include "wayland_seat.h"

wl_display* backend::waylandDisplay;

namespace {

SDL_Window* window;
bool modeAvailable;  // the display has a mode of the build's size
const char* swapInterval = "unknown";  // as granted

void chooseSwapInterval() {
    if (SDL_GL_SetSwapInterval(-1) == 0)
        swapInterval = "adaptive (-1)";
    else if (SDL_GL_SetSwapInterval(1) == 0)
        swapInterval = "1 (adaptive refused)";
    else
        swapInterval = "the driver's own (it refused -1 and 1)";
}

// The drivers of a list such as SDL_VIDEODRIVER's ("x11,wayland") but Wayland;
// empty where it names no other.
const char* driversButWayland(const char* drivers) {
    static char kept[200];
    kept[0] = '\0';
    for (const char* at = drivers; *at;) {
        const std::size_t length = std::strcspn(at, ",");
        const bool wayland = length == 7 && std::strncmp(at, "wayland", length) == 0;
        const std::size_t used = std::strlen(kept);
        if (length > 0 && !wayland && used + length + 2 < sizeof kept)
            std::snprintf(kept + used, sizeof kept - used, "%s%.*s", used ? "," : "", static_cast<int>(length), at);
        at += length + (at[length] == ',');
    }
    return kept;
}

}  // namespace

const char* platformOpenDisplay() {
    // A display is X11, Wayland or the console's kernel mode setting; SDL's
    // offscreen and dummy drivers are taken only when asked for by name.
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    const bool named = asked && asked[0];
    const char* waylandName = std::getenv("WAYLAND_DISPLAY");
    const bool unset = !std::getenv("DISPLAY") && !waylandName;
    // libwayland finds a socket by name only in XDG_RUNTIME_DIR; a path needs none.
    const bool waylandReachable = std::getenv("XDG_RUNTIME_DIR") || (waylandName && waylandName[0] == '/');
    if (!named && !waylandReachable) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
    // Where SDL may take Wayland and the compositor has no seat, the other
    // drivers are left to SDL (an X display may answer beside it).
    char seatless[200] = "";
    if (waylandReachable && (!named || std::strstr(asked, "wayland")) && waylandLacksSeat()) {
        std::snprintf(seatless, sizeof seatless,
                      "the Wayland compositor at %.60s offers no seat, no keyboard or pointer, for SDL to run on",
                      waylandName ? waylandName : "wayland-0");
        const char* others = named ? driversButWayland(asked) : "x11,kmsdrm";
        if (!others[0]) return backend::say("no display to show the piece on (%s)", seatless);
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, others, SDL_HINT_OVERRIDE);
    }
    bool open = SDL_Init(SDL_INIT_VIDEO) == 0;
    if (open && !named) {
        const char* driver = SDL_GetCurrentVideoDriver();
        if (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
            // What the drivers tried before left in SDL's error (SDL 2.32:
            // "Unknown pixel format") says nothing of the display asked for.
            SDL_Quit();
            SDL_ClearError();
            open = false;
        }
    }
    if (!open) {
        // Where no driver said why (a Wayland socket that is not there), the
        // reason is what the piece was pointed at.
        const char* reason = seatless[0] ? seatless
                             : unset     ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                                         : SDL_GetError();
        char pointedAt[200];
        if (!reason[0]) {
            const char* x = std::getenv("DISPLAY");
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            std::snprintf(pointedAt, sizeof pointedAt, "nothing answers at %s%.60s%s%s%.60s",
                          x ? "DISPLAY " : "", x ? x : "", x && wayland ? " or " : "",
                          wayland ? "WAYLAND_DISPLAY " : "", wayland ? wayland : "");
            reason = pointedAt;
        }
        return backend::say("no display to show the piece on (%s)", reason);
    }
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) backend::quietXlib();
    backend::watchForTheEnd();
    return nullptr;
}

const char* platformSetDisplayMode(int width, int height) {
    SDL_DisplayMode wanted{0, width, height, 0, nullptr}, closest{}, desktop{};
    // SDL's Wayland driver lists modes it would only emulate by scaling:
    // the piece scales the picture itself, its shape kept.
    const bool wayland = std::strcmp(SDL_GetCurrentVideoDriver(), "wayland") == 0;
    if (!wayland && SDL_GetClosestDisplayMode(0, &wanted, &closest) && closest.w == width && closest.h == height) {
        modeAvailable = true;
        return nullptr;
    }
    SDL_GetDesktopDisplayMode(0, &desktop);
    return backend::say("%s %dx%d mode: the picture is drawn at that size and scaled to the desktop's %dx%d",
                        wayland ? "Wayland switches no display modes, so there is no" : "the display offers no",
                        width, height, desktop.w, desktop.h);
}

void platformHidePointer() { SDL_ShowCursor(SDL_DISABLE); }

const char* platformOpenWindow(const char* title, int width, int height, bool fullScreen) {
    // At the build's mode the window has the build's size; on the desktop it
    // is given the display's bounds too, which covers the screen also where no
    // window manager acts on the full-screen request.
    SDL_Rect bounds{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height};
    Uint32 flags = SDL_WINDOW_OPENGL;
    if (fullScreen && modeAvailable) flags |= SDL_WINDOW_FULLSCREEN;
    if (fullScreen && !modeAvailable) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
        SDL_GetDisplayBounds(0, &bounds);
    }
    // 32 colour bits with 8 of alpha, double-buffered; a depth buffer where
    // the driver has one to give, though the piece never tests depth.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow(title, bounds.x, bounds.y, bounds.w, bounds.h, flags);
    if (!window) {  // the nearest the driver offers
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow(title, bounds.x, bounds.y, bounds.w, bounds.h, flags);
    }
    if (!window) return backend::say("no window with an OpenGL surface (%s)", SDL_GetError());
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_WAYLAND)
        backend::waylandDisplay = info.info.wl.display;
    if (fullScreen && modeAvailable) {  // the mode was there but could not be set
        SDL_DisplayMode current{};
        if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window), &current) != 0 || current.w != width ||
            current.h != height) {
            SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds);
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
            SDL_SetWindowPosition(window, bounds.x, bounds.y);
            SDL_SetWindowSize(window, bounds.w, bounds.h);
        }
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) return backend::say("no OpenGL context (%s)", SDL_GetError());
    SDL_GL_MakeCurrent(window, context);
    chooseSwapInterval();
    const char* missing = openPicture(width, height);
    backend::syncDisplay(window);  // a refusal of the set-up has come in by now
    const char* refusal = backend::refusedRequestLine();
    return refusal ? refusal : missing;
}

void* platformGlProcedure(const char* name) { return SDL_GL_GetProcAddress(name); }

// The picture shown in the window, which by then has its size (a full-screen
// window gets its size only once the display has answered).
void platformPresent(int width, int height) {
    int windowWidth = 0, windowHeight = 0;
    SDL_GL_GetDrawableSize(window, &windowWidth, &windowHeight);
    showPicture(width, height, windowWidth, windowHeight);
    SDL_GL_SwapWindow(window);
    bindPicture();
}

PlatformDisplayTiming platformDisplayTiming() {
    SDL_DisplayMode mode{};
    const bool told = SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0;
    return {swapInterval, told ? 1000000 / mode.refresh_rate : 0};
}

// CLOCK_MONOTONIC: the clock of the Wayland compositor's presentation times.
std::int64_t platformMonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

bool platformTakeShown(PlatformShown&) { return false; }
