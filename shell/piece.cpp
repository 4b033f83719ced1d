#include "piece.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exit_status.h"
#include "frame_latency.h"
#include "frame_scale.h"
#include "gl_functions.h"
#include "platform.h"
#include "scene_shader.h"
#include "standard_streams.h"
#include "synth.h"
#include "timing.h"

namespace {

constexpr unsigned glFragmentShader = 0x8B30;
constexpr unsigned glLinkStatus = 0x8B82;

using Clock = std::chrono::steady_clock;
const Clock::time_point processStart = Clock::now();

unsigned sceneProgram;
timing::FrameScale frameScale;
FrameStats frameStats;  // what the loop saw
timing::FrameLatency frameLatency;
FILE* scaleTrace;  // where TARNWICK_SCALE_TRACE names a file
FILE* clockTrace;  // where TARNWICK_CLOCK_TRACE names a file
char message[1100];  // the --stats line fits

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const PieceBuild& build, const char* line) {
    std::fprintf(stderr, "%s: %s\n", build.programName, line);
}

// Null when the current context can build and draw the scene (see
// gl_requirements.h), else one line naming what it lacks.
const char* checkContext() {
    const char* version = glVersionText(platformGlProcedure);
    if (!version) return "no current OpenGL context";
    const char* missing = missingGlRequirement(platformGlProcedure);
    if (!missing) return nullptr;
    std::snprintf(message, sizeof message, "the OpenGL context (%.80s) offers no %s; the piece needs %s", version,
                  missing, glRequirements);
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

void countFrame(std::uint32_t position, std::uint32_t drawn, Clock::time_point loopStart, bool scaleChanged) {
    FrameStats& s = frameStats;
    s.lastDrawn = drawn;
    s.framesAtLevel[frameScale.level] += 1;
    if (scaleChanged) {
        s.scaleChanges += 1;
        s.lastChangeSeconds = secondsSince(processStart);
    }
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

// Takes what the display told of the frames shown since the last frame.
void takeFeedback() {
    PlatformShown shown{};
    while (platformTakeShown(shown))
        timing::frameLatencyShown(frameLatency, shown.present, shown.shownMicros, shown.refreshMicros);
}

// The song frame to draw for a clock read of `read` at `readMicros`: the one
// heard when the frame is expected on screen, less the delay the person set;
// or (--exact, --read-position) the one read, less that delay. Nothing before
// the sound starts; never past the song's end; and where it is predicted,
// never behind the frame before.
std::uint32_t positionToDraw(std::uint32_t read, std::int64_t readMicros, bool predicted, double audioDelayMs) {
    std::int64_t ahead = -static_cast<std::int64_t>(audioDelayMs * 1000);
    if (predicted) ahead += timing::frameLatencyAhead(frameLatency, readMicros);
    frameStats.aheadMicros = ahead;
    if (read == 0) return 0;
    std::int64_t drawn = read + ahead * std::int64_t{timing::sampleRate} / 1000000;
    if (ahead > 0 && drawn > timing::songFrames) drawn = read > timing::songFrames ? read : timing::songFrames;
    if (predicted && frameStats.framesDrawn > 0 && drawn < frameStats.lastDrawn) drawn = frameStats.lastDrawn;
    return static_cast<std::uint32_t>(drawn > 0 ? drawn : 0);
}

// The size to draw at: --exact keeps the build's; else the first frame comes
// at the bottom of the scale's ladder, since the GPU is not known yet (on a
// software rasteriser a frame at the build's size takes seconds), and the
// scale climbs from there where the frames keep up. The loop ends with the
// song as it is read: the sound is over then.
PieceEnd runFrameLoop(const PieceBuild& build, const PieceOptions& options) {
    const Clock::time_point loopStart = Clock::now();
    frameScale = options.exact ? timing::frameScaleFixed(1) : timing::frameScaleStartingLow();
    const bool predicted = !options.exact && !options.readPosition;
    timing::FrameSize viewport{0, 0};
    for (;;) {
        platformRemoveMessage();
        const double nowMs = std::chrono::duration<double, std::milli>(Clock::now() - loopStart).count();
        const bool scaleChanged = timing::frameScaleNote(frameScale, nowMs);
        const timing::FrameSize size = timing::frameScaleSize(frameScale, build.screenWidth, build.screenHeight);
        if (size.width != viewport.width || size.height != viewport.height) {
            gl.viewport(0, 0, size.width, size.height);
            viewport = size;
        }
        glProcedure<GlUseProgram>("glUseProgram")(sceneProgram);
        const std::uint32_t read = platformFramesPlayed();
        const std::int64_t readMicros = platformMonotonicMicros();
        takeFeedback();
        const std::uint32_t position = positionToDraw(read, readMicros, predicted, options.audioDelayMs);
        if (clockTrace)
            std::fprintf(clockTrace, "%lld.%06lld %.7f %u %u\n", static_cast<long long>(readMicros / 1000000),
                         static_cast<long long>(readMicros % 1000000), timing::patternTime(read), read, position);
        glProcedure<GlUniform1f>("glUniform1f")(0, timing::patternTime(position));
        glProcedure<GlUniform2f>("glUniform2f")(1, static_cast<float>(size.width), static_cast<float>(size.height));
        gl.rects(-1, -1, 1, 1);
        platformPresent(size.width, size.height);
        timing::frameLatencyDrawn(frameLatency, readMicros, platformMonotonicMicros());
        if (const char* note = platformNote()) report(build, note);
        countFrame(read, position, loopStart, scaleChanged);
        if (scaleTrace) std::fprintf(scaleTrace, "%u %d %d\n", position, size.width, size.height);
        if (platformEscapePressed()) return PieceEnd::escape;
        if (platformCloseRequested()) return PieceEnd::closeRequest;
        if (read >= timing::songFrames) return PieceEnd::songEnd;
    }
}

// For tests: one line per frame to the file the variable names, whole lines.
FILE* openTrace(const char* variable) {
    const char* path = std::getenv(variable);
    if (!path || !path[0]) return nullptr;
    FILE* trace = std::fopen(path, "w");
    if (trace) std::setvbuf(trace, nullptr, _IOLBF, 0);  // whole lines: the end does not wait
    return trace;
}

}  // namespace

const FrameStats& pieceFrameStats() { return frameStats; }

int runPiece(const PieceBuild& build, const PieceOptions& options) {
    frameStats = {};
    frameStats.smallestStep = UINT32_MAX;  // until two frames give a step
    if (const char* missing = platformOpenDisplay()) {
        report(build, missing);
        return process::exitFailure;
    }
    if (!options.window) {
        if (const char* note = platformSetDisplayMode(build.screenWidth, build.screenHeight)) report(build, note);
    }
    platformHidePointer();
    const char* missing = platformOpenWindow(build.programName, build.screenWidth, build.screenHeight, !options.window);
    if (!missing) missing = checkContext();
    if (!missing) {
        const char* const texts[] = {sceneShaderText};
        sceneProgram = glProcedure<GlCreateShaderProgramv>("glCreateShaderProgramv")(glFragmentShader, 1, texts);
        missing = checkProgram();
    }
    if (missing) {
        report(build, missing);
        return process::exitFailure;
    }

    platformStartThread(synth::renderSong, synth::soundBuffer);
    const PlatformAudioStart audio =
        platformPlayAudio(synth::soundBuffer, timing::songFrames, synth::copyWrittenFrames);
    if (audio.line) report(build, audio.line);
    if (audio.fatal) return process::exitFailure;

    // For tests, one line per frame: the position drawn and the size drawn
    // at; the moment the clock was read (platformMonotonicMicros' clock, in
    // seconds), the pattern time and the frames read, and the position drawn.
    scaleTrace = openTrace("TARNWICK_SCALE_TRACE");
    clockTrace = openTrace("TARNWICK_CLOCK_TRACE");
    const PlatformDisplayTiming display = platformDisplayTiming();
    frameStats.swapInterval = display.swapInterval;
    timing::frameLatencyOpen(frameLatency, display.refreshMicros);
    frameStats.end = runFrameLoop(build, options);
    frameStats.latencyPath = options.exact || options.readPosition ? nullptr
                             : timing::frameLatencyPath(frameLatency) == timing::FrameLatencyPath::feedback
                                 ? "presentation feedback"
                                 : "learned";
    while (const char* note = platformNote()) report(build, note);
    if (options.stats) {
        std::snprintf(message, sizeof message, "%s\n", formatFrameStats(build, frameStats));
        if (!process::writeStandardOutput(message)) {
            std::snprintf(message, sizeof message, "could not write the --stats line (%s)", std::strerror(errno));
            report(build, message);
            return process::exitFailure;
        }
    }
    return process::exitSuccess;
}

const char* formatFrameStats(const PieceBuild& build, const FrameStats& s) {
    static char line[1000];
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
                  ends[static_cast<int>(s.end)], timing::patternTime(s.lastPosition));
    // The scales used, the share of frames at each, and when the last change came.
    std::size_t used = std::strlen(line);
    const char* separator = "; drawn at scale ";
    for (int level = 0; level < timing::scaleLevelCount; ++level) {
        if (s.framesAtLevel[level] == 0) continue;
        used += std::snprintf(line + used, sizeof line - used, "%s%g in %.1f%%", separator, timing::scaleLevels[level],
                              100.0 * s.framesAtLevel[level] / s.framesDrawn);
        separator = ", ";
        if (used >= sizeof line) return line;
    }
    // How the frames were paced and how far ahead of the clock they were drawn.
    char ahead[160] = "; drawn at the position read";
    if (s.latencyPath)
        std::snprintf(ahead, sizeof ahead, "; drawn %.1f ms ahead of the clock read (%s)", s.aheadMicros / 1000.0,
                      s.latencyPath);
    else if (s.aheadMicros != 0)
        std::snprintf(ahead, sizeof ahead, "; drawn at the position read, %.1f ms ahead", s.aheadMicros / 1000.0);
    char times[32] = "once";
    if (s.scaleChanges != 1) std::snprintf(times, sizeof times, "%u times", s.scaleChanges);
    if (s.scaleChanges == 0)
        used += std::snprintf(line + used, sizeof line - used, " of frames, never changed");
    else
        used += std::snprintf(line + used, sizeof line - used, " of frames, changed %s, the last %.2f s after start",
                              times, s.lastChangeSeconds);
    if (used < sizeof line)
        std::snprintf(line + used, sizeof line - used, "; swap interval %s%s", s.swapInterval ? s.swapInterval : "unknown",
                      ahead);
    return line;
}
