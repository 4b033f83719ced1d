// The platform layer: the few services the piece asks of the machine it runs
// on, as plain functions on plain types. One backend is linked per program,
// chosen at build time (shell/sdl/ on Linux, shell/win32/ on Windows); the
// tests link a fake (tests/shell/) so that start-up and the frame loop run
// without hardware.
//
// main.cpp calls platformOpenStandardStreams() first, then the piece calls
// them from the main thread, in this order (piece.cpp):
//   platformOpenDisplay()                      reach the display
//   platformSetDisplayMode(w, h)               full screen only: the build's mode, temporary
//   platformHidePointer()
//   platformOpenWindow(title, w, h, full)      the window and its GL context, current
//   platformGlProcedure(name)                  any GL entry point, by name, at any time after
//   platformStartThread(routine, argument)     the render thread, never joined
//   platformPlayAudio(buffer, frames, reader)  playback of the buffer from its first frame
//   platformDisplayTiming()                    the swap interval granted and the refresh
// then in every frame:
//   platformRemoveMessage()  platformFramesPlayed()  platformMonotonicMicros()
//   platformTakeShown(shown)...  platformPresent(w, h)  platformMonotonicMicros()
//   platformNote()  platformEscapePressed()  platformCloseRequested()
// and last platformEndProcess(code), which also ends a run that never started
// the piece (its help, a wrong option).
//
// A call that can fail returns null when it did its work, else one line (no
// newline) saying what is missing; the caller reports it, as it reports what
// platformNote() says happened meanwhile. Only a display that goes away ends
// the process at once, from within the backend, with one line.

#pragma once

#include <cstdint>

// The render thread's start routine.
using PlatformThreadRoutine = std::uint32_t (*)(void* argument);

// Copies frames [from, from + count) of buffer to destination as far as they
// are written and zero past that; returns the frames that were written.
using PlatformFrameReader = std::uint32_t (*)(const float* buffer, std::uint32_t from, std::uint32_t count,
                                              float* destination);

// Start-up.

// First thing in main: standard output and standard error where the person
// who started the program can read them. On Linux they are left as they are.
// A Windows program of the GUI subsystem is given no console: a stream that
// was redirected stays as it is; one that was not goes to the console of the
// program that started it (cmd, PowerShell) where there is one; where there
// is none, what goes to standard error is kept, and platformEndProcess shows
// it in a message box when the exit code is not 0.
void platformOpenStandardStreams();

// Connects to the display. Fails when there is none.
const char* platformOpenDisplay();

// Asks for a temporary full-screen mode of width x height, undone when the
// process ends. Where the display has no such mode the window will cover the
// desktop at its own mode, the picture drawn at width x height (or smaller)
// and scaled: returns a line saying so. Never fatal.
const char* platformSetDisplayMode(int width, int height);

// Hides the mouse pointer over the window.
void platformHidePointer();

// Opens a visible, borderless window over the whole screen (fullScreen) or a
// window of width x height, with a compatibility-profile OpenGL context that
// stays current on this thread, and the shell's GL table (gl_functions.h)
// loaded from it. The piece draws into a framebuffer of width x height, bound
// for drawing from then on, whatever the window's real size:
// at present time the part of it drawn is stretched to the window with its
// shape kept, black bars around where the shapes differ.
const char* platformOpenWindow(const char* title, int width, int height, bool fullScreen);

// The GL entry point of that name, or null; those of OpenGL 1.0 and 1.1
// (glGetString, glRects) included.
void* platformGlProcedure(const char* name);

// Starts routine(argument) on a new thread and forgets it.
void platformStartThread(PlatformThreadRoutine routine, void* argument);

// What starting the sound gave: line is null when it plays; else line says
// what is missing, and fatal tells whether the piece can go on without it.
struct PlatformAudioStart {
    const char* line;
    bool fatal;
};

// Starts playing frameCount stereo float frames at sampleRate from buffer,
// which the caller still fills while it plays; reader takes the frames (a
// device that plays the buffer in place, as waveOut does, needs none). A
// frame not yet written plays as zero (the sound server's stream waits for it
// instead). Where no audio device can be opened the SDL backend plays on
// silently, consuming sampleRate frames a second (a note, not fatal); the
// Win32 backend gives up (fatal).
PlatformAudioStart platformPlayAudio(const float* buffer, std::uint32_t frameCount, PlatformFrameReader reader);

// How the display paces and shows the frames, once the window is open.
struct PlatformDisplayTiming {
    const char* swapInterval;    // the swap interval granted, in words for --stats
    std::int64_t refreshMicros;  // the display's refresh period; 0 where it does not say
};
PlatformDisplayTiming platformDisplayTiming();

// Every frame.

// The monotonic clock that the frame loop times its frames on, and that the
// display's feedback is given in: microseconds from an arbitrary start.
std::int64_t platformMonotonicMicros();

// What the display tells of a frame presented: the number of the
// platformPresent call that presented it (0 for the first), the moment it
// was shown (platformMonotonicMicros' clock) and the refresh period then (0:
// not said).
struct PlatformShown {
    std::uint32_t present;
    std::int64_t shownMicros;
    std::int64_t refreshMicros;
};

// Takes the oldest word of a frame shown that came since the previous call
// into `shown`; false when there is none (also where the display never
// tells, and for frames it dropped).
bool platformTakeShown(PlatformShown& shown);

// Removes at most one pending window message and discards it.
void platformRemoveMessage();

// Frames played since playback began; 0 before, frameCount at the end. Where
// the output says what it holds (the SDL backend's sound server stream), the
// frames heard; else the frames handed to the device.
std::uint32_t platformFramesPlayed();

// Shows the frame drawn since the last call: the lower left width x height
// of the framebuffer, stretched (smoothly) to the window with its shape kept.
void platformPresent(int width, int height);

// A line (no newline) on what happened since the previous call that the
// person should know (the sound gone silent, a request the display refused),
// once; else null. Called until null at the end too.
const char* platformNote();

// Nonzero when Escape is down or was pressed since the previous call.
int platformEscapePressed();

// Nonzero once the desktop asked the window to close, or (on Linux) once a
// signal that a terminal or a session sends to end a program came: SIGHUP,
// SIGINT, SIGTERM, SIGQUIT, or SIGPIPE from a reader that went away. Each ends
// the piece as Escape does, so the display gets its mode back.
int platformCloseRequested();

// The end: undoes the display mode and ends the process with exitCode,
// without waiting for other threads. On Windows without a console, a failure's
// lines are shown first (see platformOpenStandardStreams).
[[noreturn]] void platformEndProcess(int exitCode);
