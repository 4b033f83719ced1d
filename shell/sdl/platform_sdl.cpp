// The platform layer on SDL2 (X11 or Wayland, the system's GL driver and
// sound server). See platform.h for the services; each job has a file of its
// own (sdl_backend.h lists them). This one starts the render thread, gathers
// the notes, ends the process, and keeps the one buffer the backend's lines
// are written into.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "platform.h"
#include "pulse_output.h"
#include "sdl_backend.h"

namespace {

PlatformThreadRoutine threadRoutine;

char message[400];

bool refusalSaid;  // by platformNote()

int SDLCALL runThread(void* argument) {
    threadRoutine(argument);
    return 0;
}

}  // namespace

const char* backend::say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    return message;
}

void platformStartThread(PlatformThreadRoutine routine, void* argument) {
    threadRoutine = routine;
    SDL_DetachThread(SDL_CreateThread(runThread, "tarnwick-render", argument));
}

const char* platformNote() {
    if (const char* sound = pulseOutputNote()) return sound;
    if (const char* refusal = backend::refusedRequestLine(); refusal && !refusalSaid) {
        refusalSaid = true;
        return refusal;
    }
    return nullptr;
}

void platformOpenStandardStreams() {}

void platformEndProcess(int exitCode) {
    if (backend::refusedRequestLine() && exitCode == 0) exitCode = 1;  // said through platformNote()
    std::fflush(stdout);
    SDL_Quit();  // gives the display its mode back; the render thread is left running
    _exit(exitCode);
}
