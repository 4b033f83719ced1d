// Libraries that print on their own are kept to the piece's one line: Xlib's
// handlers for a refused request and for a lost connection print several
// lines and exit. Here a refused request becomes the piece's one line and ends
// it with exit code 1 the normal way, the display's mode given back; a lost
// connection is one line and the end at once (there is no display left to
// give a mode back to). A Wayland compositor that goes away makes SDL queue a
// quit: the event watch tells that from a close request by the connection's
// error, and ends the piece the same way with the same line. ALSA's lines
// about a missing card are dropped, since SDL's reason for the missing device
// goes into the piece's line.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "program_name.h"
#include "sdl_backend.h"

namespace {

// Xlib and ALSA are SDL's to load: they are reached by name, each only where
// it is there.
void* xlib;  // where the display is X11

// A refused request ends the piece as a close request does, so that the
// display gets its mode back, and with exit code 1 after one line: the
// start-up's own where it failed, else this one.
char refusal[300];

int refusedRequest(Display* display, XErrorEvent* error) {
    if (refusal[0]) return 0;  // the first one says what went wrong
    char text[160] = "";
    using GetErrorText = int (*)(Display*, int, char*, int);
    if (auto getText = reinterpret_cast<GetErrorText>(dlsym(xlib, "XGetErrorText")))
        getText(display, error->error_code, text, sizeof text);
    std::snprintf(refusal, sizeof refusal, "the X server refused a request: %s (X error %d, request %d.%d)",
                  text[0] ? text : "no description", error->error_code, error->request_code, error->minor_code);
    backend::requestClose();
    return 0;
}

int lostDisplay(Display*) {
    std::fprintf(stderr, "%s: lost the display (the X server closed the connection)\n", process::programName());
    _exit(1);
}

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

const char* backend::refusedRequestLine() { return refusal[0] ? refusal : nullptr; }

void backend::quietXlib() {
    xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) return;
    using SetErrorHandler = XErrorHandler (*)(XErrorHandler);
    using SetIOErrorHandler = XIOErrorHandler (*)(XIOErrorHandler);
    if (auto set = reinterpret_cast<SetErrorHandler>(dlsym(xlib, "XSetErrorHandler"))) set(refusedRequest);
    if (auto set = reinterpret_cast<SetIOErrorHandler>(dlsym(xlib, "XSetIOErrorHandler"))) set(lostDisplay);
}

// Waits until the X server has answered every request made so far.
void backend::syncDisplay(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!xlib || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    using Sync = int (*)(Display*, int);
    if (auto sync = reinterpret_cast<Sync>(dlsym(xlib, "XSync"))) sync(info.info.x11.display, 0);
}

// Loaded before SDL loads it: the handler is the library's, whoever opens it.
void backend::quietAlsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return;
    using SetErrorHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
    if (auto set = reinterpret_cast<SetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(ignoreAlsaError);
}
