// What the SDL backend's files share; the services themselves are
// platform.h's. The backend is split by job: platform_sdl.cpp (the thread,
// the notes, the end, and the one buffer the backend's lines are written
// into), display_sdl.cpp (the display, its mode, the window and the picture),
// events_sdl.cpp (Escape, close requests, signals), audio_sdl.cpp (the sound
// and the clock read from it) and library_lines.cpp (Xlib's and ALSA's own
// lines kept to the piece's one).
#pragma once

#include <SDL.h>

struct wl_display;

namespace backend {

// platform_sdl.cpp. Formats one line into the backend's message buffer and
// returns it; the line stands until the next call.
const char* say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// display_sdl.cpp. SDL's connection where the display is Wayland, else null.
extern wl_display* waylandDisplay;

// events_sdl.cpp. After SDL_Init: Escape and close requests caught as SDL
// queues them, and the signals that end a program.
void watchForTheEnd();
// Ends the loop after the frame in flight, as a close request does.
void requestClose();

// library_lines.cpp.
void quietXlib();                  // where the display is X11
void syncDisplay(SDL_Window* window);
void quietAlsa();                  // before SDL opens an audio device
const char* refusedRequestLine();  // the X server's first refusal, or null

}  // namespace backend
