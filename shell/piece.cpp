#include "piece.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "scene_shader.h"
#include "standard_streams.h"
#include "synth.h"
#include "timing.h"

// GL entry points, called through pointers the platform looks up by name. The
// piece needs no GL header: it names its few types and constants itself.
#if defined(_WIN32) && !defined(_WIN64)
#define GL_CALL __stdcall
#else
#define GL_CALL
#endif

namespace {

using GlGetString = const unsigned char*(GL_CALL*)(unsigned name);
using GlGetIntegerv = void(GL_CALL*)(unsigned name, int* value);
using GlCreateShaderProgramv = unsigned(GL_CALL*)(unsigned type, int count, const char* const* texts);
using GlGetProgramiv = void(GL_CALL*)(unsigned program, unsigned name, int* value);
using GlGetProgramInfoLog = void(GL_CALL*)(unsigned program, int size, int* length, char* log);
using GlUseProgram = void(GL_CALL*)(unsigned program);
using GlUniform1f = void(GL_CALL*)(int location, float value);
using GlUniform2f = void(GL_CALL*)(int location, float x, float y);
using GlRects = void(GL_CALL*)(short x1, short y1, short x2, short y2);

constexpr unsigned glVersion = 0x1F02;
constexpr unsigned glExtensions = 0x1F03;
constexpr unsigned glContextProfileMask = 0x9126;
constexpr int glContextCompatibilityProfileBit = 0x2;
constexpr unsigned glFragmentShader = 0x8B30;
constexpr unsigned glLinkStatus = 0x8B82;

using Clock = std::chrono::steady_clock;
const Clock::time_point processStart = Clock::now();

unsigned sceneProgram;
GlRects drawRectangle;  // a GL 1.0 entry point: looked up once, as if linked
char message[512];

template <class Procedure>
Procedure glProcedure(const char* name) {
    return reinterpret_cast<Procedure>(platformGlProcedure(name));
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const PieceBuild& build, const char* line) {
    std::fprintf(stderr, "%s: %s\n", build.programName, line);
}

bool hasExtension(const char* list, const char* name) {
    const std::size_t length = std::strlen(name);
    for (const char* p = list; list && (p = std::strstr(p, name)) != nullptr; p += length) {
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
    }
    return false;
}

// Null when the current context can build and draw the scene the piece's way:
// a compatibility profile (for the legacy glRects), glCreateShaderProgramv
// (OpenGL 4.1 or the separate-shader-objects extension) and the uniform
// setters. The profile is asked for, not guessed from the entry points: some
// drivers hand out an entry point for any name.
const char* checkContext() {
    const auto getString = glProcedure<GlGetString>("glGetString");
    const char* version = getString ? reinterpret_cast<const char*>(getString(glVersion)) : nullptr;
    if (!version) return "no current OpenGL context";
    int major = 0, minor = 0;
    std::sscanf(version, "%d.%d", &major, &minor);
    int profile = glContextCompatibilityProfileBit;  // what every context before 3.2 is
    if (major > 3 || (major == 3 && minor >= 2)) {
        const auto getIntegerv = glProcedure<GlGetIntegerv>("glGetIntegerv");
        profile = 0;
        if (getIntegerv) getIntegerv(glContextProfileMask, &profile);
    }
    const bool separable = major > 4 || (major == 4 && minor >= 1) ||
                           hasExtension(reinterpret_cast<const char*>(getString(glExtensions)),
                                        "GL_ARB_separate_shader_objects");
    const char* missing = !(profile & glContextCompatibilityProfileBit) ? "compatibility profile"
                          : !separable                                   ? "glCreateShaderProgramv"
                          : !platformGlProcedure("glCreateShaderProgramv") ? "glCreateShaderProgramv"
                          : !platformGlProcedure("glUseProgram")       ? "glUseProgram"
                          : !platformGlProcedure("glUniform1f")        ? "glUniform1f"
                          : !platformGlProcedure("glUniform2f")        ? "glUniform2f"
                          : !platformGlProcedure("glRects")            ? "glRects"
                                                                       : nullptr;
    if (!missing) return nullptr;
    std::snprintf(message, sizeof message,
                  "the OpenGL context (%.80s) offers no %s; the piece needs OpenGL 4.1 or "
                  "GL_ARB_separate_shader_objects in a compatibility profile",
                  version, missing);
    return message;
}

// Null when sceneProgram linked, else the driver's first line about it.
const char* checkProgram() {
    int linked = 0;
    if (sceneProgram != 0) glProcedure<GlGetProgramiv>("glGetProgramiv")(sceneProgram, glLinkStatus, &linked);
    if (linked) return nullptr;
    char log[256] = "";
    if (sceneProgram != 0) glProcedure<GlGetProgramInfoLog>("glGetProgramInfoLog")(sceneProgram, sizeof log, nullptr, log);
    log[std::strcspn(log, "\n")] = '\0';
    std::snprintf(message, sizeof message, "the OpenGL driver could not build the scene shader: %s",
                  log[0] ? log : "no reason given");
    return message;
}

void countFrame(std::uint32_t position, Clock::time_point loopStart) {
    FrameStats& s = frameStats;
    if (s.framesDrawn == 0) {
        s.firstFrameSeconds = secondsSince(processStart);
    } else if (position < s.lastPosition) {
        if (s.framesBack++ == 0) s.firstFrameBack = s.framesDrawn + 1;
    } else {
        const std::uint32_t step = position - s.lastPosition;
        if (step < s.smallestStep) s.smallestStep = step;
        if (step > s.largestStep) s.largestStep = step;
    }
    s.lastPosition = position;
    s.framesDrawn += 1;
    s.loopSeconds = secondsSince(loopStart);
}

PieceEnd runFrameLoop(const PieceBuild& build) {
    const Clock::time_point loopStart = Clock::now();
    const float resolutionX = static_cast<float>(build.screenWidth);
    const float resolutionY = static_cast<float>(build.screenHeight);
    for (;;) {
        platformRemoveMessage();
        glProcedure<GlUseProgram>("glUseProgram")(sceneProgram);
        const std::uint32_t position = platformFramesPlayed();
        glProcedure<GlUniform1f>("glUniform1f")(0, patternTime(position));
        glProcedure<GlUniform2f>("glUniform2f")(1, resolutionX, resolutionY);
        drawRectangle(-1, -1, 1, 1);
        platformPresent();
        countFrame(position, loopStart);
        if (platformEscapePressed()) return PieceEnd::escape;
        if (platformCloseRequested()) return PieceEnd::closeRequest;
        if (position >= songFrames) return PieceEnd::songEnd;
    }
}

}  // namespace

FrameStats frameStats;

int runPiece(const PieceBuild& build, const PieceOptions& options) {
    frameStats = {};
    frameStats.smallestStep = UINT32_MAX;  // until two frames give a step
    if (const char* missing = platformOpenDisplay()) {
        report(build, missing);
        return 1;
    }
    if (!options.window) {
        if (const char* note = platformSetDisplayMode(build.screenWidth, build.screenHeight)) report(build, note);
    }
    platformHidePointer();
    const char* missing = platformOpenWindow(build.programName, build.screenWidth, build.screenHeight, !options.window);
    if (!missing) missing = checkContext();
    if (!missing) {
        drawRectangle = glProcedure<GlRects>("glRects");
        const char* const texts[] = {sceneShaderText};
        sceneProgram = glProcedure<GlCreateShaderProgramv>("glCreateShaderProgramv")(glFragmentShader, 1, texts);
        missing = checkProgram();
    }
    if (missing) {
        report(build, missing);
        return 1;
    }

    platformStartThread(synth::renderSong, synth::soundBuffer);
    const PlatformAudioStart audio = platformPlayAudio(synth::soundBuffer, songFrames, synth::copyWrittenFrames);
    if (audio.line) report(build, audio.line);
    if (audio.fatal) return 1;

    frameStats.end = runFrameLoop(build);
    if (options.stats) {
        std::snprintf(message, sizeof message, "%s\n", formatFrameStats(build, frameStats));
        if (!writeStandardOutput(message)) {
            std::snprintf(message, sizeof message, "could not write the --stats line (%s)", std::strerror(errno));
            report(build, message);
            return 1;
        }
    }
    return 0;
}

const char* formatFrameStats(const PieceBuild& build, const FrameStats& s) {
    static char line[400];
    static const char* const ends[] = {"the song's end", "Escape", "a close request"};
    char back[96] = "the clock never went back";
    if (s.framesBack != 0)
        std::snprintf(back, sizeof back, "the clock went back in %u frames, the first frame %u", s.framesBack,
                      s.firstFrameBack);
    std::snprintf(line, sizeof line,
                  "%s: %u frames in %.2f s (%.2f frames/s), the first shown %.2f s after start; "
                  "clock steps %u to %u frames; %s; ended by %s at T %.5f",
                  build.programName, s.framesDrawn, s.loopSeconds,
                  s.loopSeconds > 0 ? s.framesDrawn / s.loopSeconds : 0.0, s.firstFrameSeconds,
                  s.smallestStep == UINT32_MAX ? 0 : s.smallestStep, s.largestStep, back,
                  ends[static_cast<int>(s.end)], patternTime(s.lastPosition));
    return line;
}
