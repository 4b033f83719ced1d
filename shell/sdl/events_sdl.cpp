// The SDL backend's ends of the piece: Escape, close requests and signals.
//
// Escape and close requests are caught by an event watch as SDL queues them,
// so a press and release between two frames still counts while the frame loop
// removes one message per frame, and the display is read after every frame
// whatever the queue holds. SIGHUP, SIGINT, SIGTERM, SIGQUIT and SIGPIPE are
// close requests too, caught from the moment the display is open: the loop
// ends after the frame in flight and SDL_Quit gives the display its mode back
// (a write into a closed pipe then fails as a write, not as the process's end).
#include <SDL.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform.h"
#include "program_name.h"
#include "sdl_backend.h"
#include "signals.h"

namespace {

std::atomic<bool> escapeSeen;
std::atomic<bool> closeSeen;

[[noreturn]] void lostWaylandDisplay() {
    std::fprintf(stderr, "%s: lost the display (the Wayland compositor closed the connection)\n",
                 process::programName());
    _exit(1);
}

// A compositor that has gone away, seen before SDL reads the display: where
// libdecor's own read is the one that meets the closed connection, its loop
// never gives SDL the chance to say so, and the piece would hang.
void endIfWaylandDisplayLost() {
    if (!backend::waylandDisplay) return;
    pollfd display = {wl_display_get_fd(backend::waylandDisplay), POLLIN, 0};
    if (wl_display_get_error(backend::waylandDisplay) != 0 ||
        (poll(&display, 1, 0) == 1 && (display.revents & (POLLHUP | POLLERR)) != 0))
        lostWaylandDisplay();
}

int SDLCALL watchEvents(void*, SDL_Event* event) {
    if (event->type == SDL_KEYDOWN &&
        (event->key.keysym.scancode == SDL_SCANCODE_ESCAPE || event->key.keysym.sym == SDLK_ESCAPE))
        escapeSeen.store(true, std::memory_order_relaxed);
    if (event->type == SDL_QUIT && backend::waylandDisplay && wl_display_get_error(backend::waylandDisplay) != 0)
        lostWaylandDisplay();
    if (event->type == SDL_QUIT || (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_CLOSE))
        closeSeen.store(true, std::memory_order_relaxed);
    return 1;
}

}  // namespace

// After SDL_Init, which puts its own handlers on SIGINT and SIGTERM: the
// ending signals, and SIGPIPE from a reader of --stats that went away, end
// the piece as a close request does.
void backend::watchForTheEnd() {
    SDL_AddEventWatch(watchEvents, nullptr);
    process::onSignals(process::endingSignals, process::OnSignal::note);
    process::onSignals({SIGPIPE}, process::OnSignal::note);
}

void backend::requestClose() { closeSeen.store(true, std::memory_order_relaxed); }

void platformRemoveMessage() {
    endIfWaylandDisplayLost();
    SDL_Event event;
    SDL_PollEvent(&event);
}

int platformEscapePressed() {
    // SDL_PollEvent reads the display again only once the queue has been
    // drained to its last poll; pumping here takes in what happened during
    // the frame, whatever the queue holds.
    endIfWaylandDisplayLost();
    SDL_PumpEvents();
    const bool down = SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_ESCAPE] != 0;
    const bool pressed = escapeSeen.exchange(false, std::memory_order_relaxed);
    return down || pressed;
}

int platformCloseRequested() { return closeSeen.load(std::memory_order_relaxed) || process::signalSeen; }
