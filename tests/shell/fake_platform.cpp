/*
 * Stands in for the platform layer in the shell tests, answering every call from the script in the
 * shared `fake` and logging it to `fake.calls`. The GL entry points that platformGlProcedure hands
 * out are local functions that log too, and store what they set into the FakeFrame being built.
 * current() opens a new frame once the last one was presented. platformPresent closes it and moves
 * the clock on by frameMicros. The count of presented frames picks the playback position, the
 * Escape and close answers, and the shown reports.
 */
#include "fake_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_functions.h"
#include "platform.h"

// The one instance the header declares extern; tests assign a fresh FakePlatform before each run.
FakePlatform fake;

namespace {

// Everything between two presents lands in the same frame; the first call after a present, or
// before any frame exists, starts the next one.
FakeFrame& current() {
    if (fake.frames.empty() || fake.frames.back().shown) fake.frames.push_back({});
    return fake.frames.back();
}

// Integers are passed as doubles so every format uses %g, which keeps six significant digits;
// snprintf cuts any line longer than 95 characters.
std::string text(const char* format, double a, double b = 0, double c = 0) {
    char line[96];
    std::snprintf(line, sizeof line, format, a, b, c);
    return line;
}

// Name 0x1F02 gets the scripted version string; every other name gets the extension string.
const unsigned char* fakeGetString(unsigned name) {
    return reinterpret_cast<const unsigned char*>(name == 0x1F02 ? fake.glVersion : fake.glExtensions);
}

// Other names leave *value as the caller set it.
void fakeGetIntegerv(unsigned name, int* value) {
    if (name == 0x9126) *value = fake.glProfileMask;
}

// Only the first source text is kept, and the answer is fakeProgram whatever was given.
unsigned fakeCreateShaderProgramv(unsigned type, int count, const char* const* texts) {
    fake.calls.push_back(text("glCreateShaderProgramv %g %g", type, count));
    fake.shaderText = texts[0];
    return fakeProgram;
}

// Link status for any program and query: 0 when the script says linking fails, else 1.
void fakeGetProgramiv(unsigned, unsigned, int* value) { *value = fake.linkFails ? 0 : 1; }

void fakeGetProgramInfoLog(unsigned, int size, int*, char* log) {
    std::snprintf(log, static_cast<std::size_t>(size), "0:12(3): error: no such thing\nsecond line");
}

void fakeUseProgram(unsigned program) {
    fake.calls.push_back(text("glUseProgram %g", program));
    current().program = program;
}

void fakeUniform1f(int location, float value) {
    // %.9g prints enough digits to tell any two floats apart.
    fake.calls.push_back(text("glUniform1f %g %.9g", location, value));
    if (location == 0) current().patternTime = value;
}

void fakeUniform2f(int location, float x, float y) {
    fake.calls.push_back(text("glUniform2f %g %g %g", location, x, y));
    if (location == 1) {
        current().resolutionX = x;
        current().resolutionY = y;
    }
}

void fakeViewport(int x, int y, int width, int height) {
    // Split into two text() calls because text() takes at most three numbers.
    fake.calls.push_back(text("glViewport %g %g ", x, y) + text("%g %g", width, height));
    fake.viewport = {width, height};
}

void fakeRects(short x1, short y1, short x2, short y2) {
    fake.calls.push_back(text("glRects %g %g ", x1, y1) + text("%g %g", x2, y2));
    // The viewport is copied now, so the frame shows the size in force when the rectangle was
    // drawn.
    current().rectangleDrawn = true;
    current().viewportWidth = fake.viewport[0];
    current().viewportHeight = fake.viewport[1];
}

int shownFrames() {
    int shown = 0;
    for (const FakeFrame& frame : fake.frames) shown += frame.shown;
    return shown;
}

}  // namespace

const char* platformOpenDisplay() {
    fake.calls.push_back("openDisplay");
    return fake.displayMissing;
}

const char* platformSetDisplayMode(int width, int height) {
    fake.calls.push_back(text("setDisplayMode %gx%g", width, height));
    return fake.modeNote;
}

void platformHidePointer() { fake.calls.push_back("hidePointer"); }

const char* platformOpenWindow(const char* title, int width, int height, bool fullScreen) {
    fake.calls.push_back(std::string("openWindow ") + title + text(" %gx%g ", width, height) +
                         (fullScreen ? "full screen" : "window"));
    // GL functions are loaded only for a window that opened, so each lookup goes through
    // platformGlProcedure.
    if (!fake.windowMissing) loadGlFunctions();  // as a backend's openPicture does
    return fake.windowMissing;
}

void* platformGlProcedure(const char* name) {
    fake.lookups.push_back(name);
    // A scripted missing name returns nullptr even when the table has it.
    if (std::strcmp(name, fake.missingProcedure) == 0) return nullptr;
    struct Entry {
        const char* name;
        void* procedure;
    };
    static const Entry entries[] = {
        {"glGetString", reinterpret_cast<void*>(fakeGetString)},
        {"glGetIntegerv", reinterpret_cast<void*>(fakeGetIntegerv)},
        {"glCreateShaderProgramv", reinterpret_cast<void*>(fakeCreateShaderProgramv)},
        {"glGetProgramiv", reinterpret_cast<void*>(fakeGetProgramiv)},
        {"glGetProgramInfoLog", reinterpret_cast<void*>(fakeGetProgramInfoLog)},
        {"glUseProgram", reinterpret_cast<void*>(fakeUseProgram)},
        {"glUniform1f", reinterpret_cast<void*>(fakeUniform1f)},
        {"glUniform2f", reinterpret_cast<void*>(fakeUniform2f)},
        {"glRects", reinterpret_cast<void*>(fakeRects)},
        {"glViewport", reinterpret_cast<void*>(fakeViewport)},
    };
    for (const Entry& entry : entries)
        if (std::strcmp(name, entry.name) == 0) return entry.procedure;
    return nullptr;
}

void platformStartThread(PlatformThreadRoutine routine, void* argument) {
    fake.calls.push_back("startThread");
    // The routine is stored, not run; a test can call it itself.
    fake.threadRoutine = reinterpret_cast<const void*>(routine);
    fake.threadArgument = argument;
}

PlatformAudioStart platformPlayAudio(const float* buffer, std::uint32_t frameCount, PlatformFrameReader reader) {
    fake.calls.push_back("playAudio");
    fake.audioBuffer = buffer;
    fake.audioFrames = frameCount;
    fake.audioReader = reinterpret_cast<const void*>(reader);
    return {fake.audioNote, fake.audioFatal};
}

void platformRemoveMessage() {
    fake.calls.push_back("removeMessage");
    // Never below zero; the count left is noted on the current frame.
    if (fake.pendingMessages > 0) --fake.pendingMessages;
    current().messagesLeft = fake.pendingMessages;
}

std::uint32_t platformFramesPlayed() {
    fake.calls.push_back("framesPlayed");
    const std::size_t frame = static_cast<std::size_t>(shownFrames());
    // Indexed by frames shown so far, the last entry repeating: with {0, 735, songFrames}, reads
    // before the first present give 0, and after two or more presents they give songFrames.
    return fake.positions[frame < fake.positions.size() ? frame : fake.positions.size() - 1];
}

void platformPresent(int width, int height) {
    fake.calls.push_back("present");
    FakeFrame& frame = current();
    frame.shownWidth = width;
    frame.shownHeight = height;
    frame.shown = true;
    // presentedAt holds when each present returned: with micros at 1000000 and frameMicros 16667,
    // the first is 1016667.
    fake.micros += fake.frameMicros;
    fake.presentedAt.push_back(fake.micros);
    ++fake.presents;
}

int platformEscapePressed() {
    fake.calls.push_back("escapePressed");
    return shownFrames() == fake.escapeAtFrame;
}

PlatformDisplayTiming platformDisplayTiming() {
    return {"fake", fake.refreshMicros};
}

std::int64_t platformMonotonicMicros() { return fake.micros; }

bool platformTakeShown(PlatformShown& shown) {
    // Each present is reported once, in order; a negative shownAfterMicros means none ever is.
    if (fake.shownAfterMicros < 0 || fake.toldPresents >= fake.presents) return false;
    shown = {fake.toldPresents, fake.presentedAt[fake.toldPresents] + fake.shownAfterMicros, fake.refreshMicros};
    ++fake.toldPresents;
    return true;
}

const char* platformNote() { return nullptr; }

int platformCloseRequested() {
    fake.calls.push_back("closeRequested");
    return shownFrames() == fake.closeAtFrame;
}

void platformOpenStandardStreams() {}
// Aborts, so reaching it fails the test run.
void platformEndProcess(int) { std::abort(); }  // the piece returns its code instead
