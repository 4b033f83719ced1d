// The platform layer on SDL2 (X11 or Wayland, the system's GL driver and
// sound server). See platform.h for the services.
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
// Audio: where SDL_AUDIODRIVER names no driver, the sound server's stream
// (shell/pulse/), whose timing says which frame is heard, so the picture
// waits out the server's and the device's latency. Where no server answers,
// or SDL_AUDIODRIVER names one of SDL's drivers, float32 stereo at sampleRate
// through SDL's callback, 1,024 frames per callback: the callback takes the
// frames through the reader and hands them to the audio clock, which counts
// them as heard once handed over (SDL gives no latency). The main thread reads
// the clock; no lock on either side.
//
// TARNWICK_CLOCK_TRACE, for tests, names a file that gets one line per frame:
// the moment the clock was read (CLOCK_MONOTONIC, seconds), the pattern time
// and the frames played it came from.
//
// Escape and close requests are caught by an event watch as SDL queues them,
// so a press and release between two frames still counts while the frame loop
// removes one message per frame, and the display is read after every frame
// whatever the queue holds. SIGHUP, SIGINT, SIGTERM, SIGQUIT and SIGPIPE are
// close requests too, caught from the moment the display is open: the loop
// ends after the frame in flight and SDL_Quit gives the display its mode back
// (a write into a closed pipe then fails as a write, not as the process's end).
//
// On Wayland there are no display modes to switch to: the full-screen window
// covers the output and the picture is scaled into it, as where an X server
// lacks the mode. A compositor without a seat is never handed to SDL, which
// dies on one (wayland_seat.h): the piece says so in its one line. A --window
// gets its title bar from libdecor where the compositor draws none (GNOME,
// Weston), through the plugin that the set-up installs with SDL.
//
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
#include <wayland-client.h>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_clock.h"
#include "picture.h"
#include "platform.h"
#include "program_name.h"
#include "pulse_output.h"
#include "signals.h"
#include "wayland_seat.h"

namespace {

constexpr int audioBufferFrames = 1024;

SDL_Window* window;
wl_display* waylandDisplay;  // SDL's connection, where the display is Wayland
bool modeAvailable;  // the display has a mode of the build's size

std::atomic<bool> escapeSeen;
std::atomic<bool> closeSeen;

const float* audioBuffer;
PlatformFrameReader audioReader;
AudioClock audioClock;
FILE* clockTrace;  // where TARNWICK_CLOCK_TRACE names a file

PlatformThreadRoutine threadRoutine;

char message[400];


const char* say(const char* format, const char* detail) {
    std::snprintf(message, sizeof message, format, detail);
    return message;
}

// After SDL_Init, which puts its own handlers on SIGINT and SIGTERM: the
// ending signals, and SIGPIPE from a reader of --stats that went away, end
// the piece as a close request does.
void catchEndingSignals() {
    process::onSignals(process::endingSignals, process::OnSignal::note);
    process::onSignals({SIGPIPE}, process::OnSignal::note);
}

// Xlib and ALSA are SDL's to load: they are reached by name, each only where
// it is there.
void* xlib;  // where the display is X11

// A refused request ends the piece as a close request does, so that the
// display gets its mode back, and with exit code 1 after one line: the
// start-up's own where it failed, else this one.
char refusal[300];
bool refusalSaid;  // by platformNote()

int refusedRequest(Display* display, XErrorEvent* error) {
    if (refusal[0]) return 0;  // the first one says what went wrong
    char text[160] = "";
    using GetErrorText = int (*)(Display*, int, char*, int);
    if (auto getText = reinterpret_cast<GetErrorText>(dlsym(xlib, "XGetErrorText")))
        getText(display, error->error_code, text, sizeof text);
    std::snprintf(refusal, sizeof refusal, "the X server refused a request: %s (X error %d, request %d.%d)",
                  text[0] ? text : "no description", error->error_code, error->request_code, error->minor_code);
    closeSeen.store(true, std::memory_order_relaxed);
    return 0;
}

int lostDisplay(Display*) {
    std::fprintf(stderr, "%s: lost the display (the X server closed the connection)\n", process::programName());
    _exit(1);
}

void quietXlib() {
    xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) return;
    using SetErrorHandler = XErrorHandler (*)(XErrorHandler);
    using SetIOErrorHandler = XIOErrorHandler (*)(XIOErrorHandler);
    if (auto set = reinterpret_cast<SetErrorHandler>(dlsym(xlib, "XSetErrorHandler"))) set(refusedRequest);
    if (auto set = reinterpret_cast<SetIOErrorHandler>(dlsym(xlib, "XSetIOErrorHandler"))) set(lostDisplay);
}

// Waits until the X server has answered every request made so far.
void syncDisplay() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!xlib || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    using Sync = int (*)(Display*, int);
    if (auto sync = reinterpret_cast<Sync>(dlsym(xlib, "XSync"))) sync(info.info.x11.display, 0);
}

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Loaded before SDL loads it: the handler is the library's, whoever opens it.
void quietAlsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return;
    using SetErrorHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
    if (auto set = reinterpret_cast<SetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(ignoreAlsaError);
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

int SDLCALL watchEvents(void*, SDL_Event* event) {
    if (event->type == SDL_KEYDOWN &&
        (event->key.keysym.scancode == SDL_SCANCODE_ESCAPE || event->key.keysym.sym == SDLK_ESCAPE))
        escapeSeen.store(true, std::memory_order_relaxed);
    if (event->type == SDL_QUIT && waylandDisplay && wl_display_get_error(waylandDisplay) != 0) {
        std::fprintf(stderr, "%s: lost the display (the Wayland compositor closed the connection)\n",
                     process::programName());
        _exit(1);
    }
    if (event->type == SDL_QUIT || (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_CLOSE))
        closeSeen.store(true, std::memory_order_relaxed);
    return 1;
}

// The picture shown in the window, which by then has its size (a full-screen
// window gets its size only once the display has answered).
void present(int drawnWidth, int drawnHeight) {
    int windowWidth = 0, windowHeight = 0;
    SDL_GL_GetDrawableSize(window, &windowWidth, &windowHeight);
    showPicture(drawnWidth, drawnHeight, windowWidth, windowHeight);
    SDL_GL_SwapWindow(window);
    bindPicture();
}

void SDLCALL feedAudio(void*, Uint8* stream, int length) {
    const std::uint32_t frames = static_cast<std::uint32_t>(length) / (2 * sizeof(float));
    audioReader(audioBuffer, audioClock.handedOver, frames, reinterpret_cast<float*>(stream));
    audioClockHandOver(audioClock, frames, monotonicMicros());
}

int SDLCALL runThread(void* argument) {
    threadRoutine(argument);
    return 0;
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
        if (!others[0]) return say("no display to show the piece on (%s)", seatless);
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
        return say("no display to show the piece on (%s)", reason);
    }
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) quietXlib();
    SDL_AddEventWatch(watchEvents, nullptr);
    catchEndingSignals();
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
    std::snprintf(message, sizeof message,
                  "%s %dx%d mode: the picture is drawn at that size and scaled to the desktop's %dx%d",
                  wayland ? "Wayland switches no display modes, so there is no" : "the display offers no", width,
                  height, desktop.w, desktop.h);
    return message;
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
    if (!window) return say("no window with an OpenGL surface (%s)", SDL_GetError());
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_WAYLAND)
        waylandDisplay = info.info.wl.display;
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
    if (!context) return say("no OpenGL context (%s)", SDL_GetError());
    SDL_GL_MakeCurrent(window, context);
    const char* missing = openPicture(width, height);
    syncDisplay();  // a refusal of the set-up has come in by now
    return refusal[0] ? refusal : missing;
}

void* platformGlProcedure(const char* name) { return SDL_GL_GetProcAddress(name); }

void platformStartThread(PlatformThreadRoutine routine, void* argument) {
    threadRoutine = routine;
    SDL_DetachThread(SDL_CreateThread(runThread, "tarnwick-render", argument));
}

PlatformAudioStart platformPlayAudio(const float* buffer, std::uint32_t frameCount, PlatformFrameReader reader) {
    if (const char* trace = std::getenv("TARNWICK_CLOCK_TRACE"); trace && trace[0]) {
        clockTrace = std::fopen(trace, "w");
        if (clockTrace) setvbuf(clockTrace, nullptr, _IOLBF, 0);  // whole lines: the end is _exit
    }
    // The clock is opened here alone, afresh for each output tried: before
    // the output's thread starts.
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    audioClockOpen(audioClock, frameCount);
    if ((!driver || !driver[0]) && pulseOutputPlay(buffer, reader, audioClock)) return {nullptr, false};
    audioBuffer = buffer;
    audioReader = reader;
    // SDL hands the callback exactly the frames asked for, converting where
    // the device wants otherwise.
    audioClockOpen(audioClock, frameCount);
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = audioBufferFrames;
    wanted.callback = feedAudio;
    SDL_AudioDeviceID device = 0;
    quietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        audioClockGoSilent(audioClock, monotonicMicros());
        std::snprintf(message, sizeof message,
                      "no audio device (%s): the picture follows a silent clock of %u frames a second",
                      SDL_GetError(), unsigned{sampleRate});
        return {message, false};
    }
    SDL_PauseAudioDevice(device, 0);
    return {nullptr, false};
}

void platformRemoveMessage() {
    SDL_Event event;
    SDL_PollEvent(&event);
}

std::uint32_t platformFramesPlayed() {
    const std::uint32_t position = audioClockPosition(audioClock, monotonicMicros());
    if (clockTrace) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(clockTrace, "%lld.%06ld %.7f %u\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                     patternTime(position), position);
    }
    return position;
}

void platformPresent(int width, int height) { present(width, height); }

int platformEscapePressed() {
    // SDL_PollEvent reads the display again only once the queue has been
    // drained to its last poll; pumping here takes in what happened during
    // the frame, whatever the queue holds.
    SDL_PumpEvents();
    const bool down = SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_ESCAPE] != 0;
    const bool pressed = escapeSeen.exchange(false, std::memory_order_relaxed);
    return down || pressed;
}

const char* platformNote() {
    if (const char* sound = pulseOutputNote()) return sound;
    if (refusal[0] && !refusalSaid) {
        refusalSaid = true;
        return refusal;
    }
    return nullptr;
}

int platformCloseRequested() { return closeSeen.load(std::memory_order_relaxed) || process::signalSeen; }

void platformOpenStandardStreams() {}

void platformEndProcess(int exitCode) {
    if (refusal[0] && exitCode == 0) exitCode = 1;  // said through platformNote()
    std::fflush(stdout);
    SDL_Quit();  // gives the display its mode back; the render thread is left running
    _exit(exitCode);
}
