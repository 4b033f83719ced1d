// The piece on the platform layer: start-up in its order, the frame loop on
// the audio clock, and how it ended. Written once for every backend.
//
//   const PieceBuild build{"tarnwick-720", 1280, 720};
//   platformEndProcess(runPiece(build, options));
//
// Start-up: the display and its mode, the pointer hidden, the window and its
// GL context, the scene shader built into `sceneProgram`, the render thread
// started on the SoundBuffer, playback of the same buffer. Each frame: one
// window message removed, the frame timed and the size to draw at chosen
// (timing/frame_scale.h: a scale of the build's resolution that holds the
// frame rate, or the build's resolution itself with --exact), the program
// made current, the playback position read, the song frame heard when the
// frame is expected on screen (timing/frame_latency.h; with --exact or
// --read-position the one read) turned into pattern time (uniform 0), the
// size drawn (uniform 1), one rectangle over the viewport of
// that size, the frame shown stretched to the screen; then Escape, a close
// request or a position at or past songFrames ends the loop.
#pragma once

#include <cstdint>

#include "frame_scale.h"
#include "options.h"

// What tells the two programs apart.
struct PieceBuild {
    const char* programName;
    int screenWidth;
    int screenHeight;
};

enum class PieceEnd { songEnd, escape, closeRequest };

// What the loop saw, for --stats and the tests.
struct FrameStats {
    std::uint32_t framesDrawn;
    std::uint32_t lastPosition;     // playback position read for the last frame drawn
    std::uint32_t lastDrawn;        // the song frame it showed
    std::uint32_t smallestStep;     // frames the clock moved between two frames (UINT32_MAX: none yet)
    std::uint32_t largestStep;
    std::uint32_t framesBack;       // frames whose position was below the one before
    std::uint32_t firstFrameBack;   // 1-based number of the first of them
    double firstFrameSeconds;       // from process start until the first frame was shown
    double loopSeconds;             // from the loop's start until the last frame was shown
    std::uint32_t framesAtLevel[timing::scaleLevelCount];  // frames drawn at each level of the scale's ladder
    std::uint32_t scaleChanges;
    double lastChangeSeconds;       // from process start until the frame of the last change was shown
    PieceEnd end;
    const char* swapInterval;       // as the platform granted it
    std::int64_t aheadMicros;       // the last frame's position drawn ahead of the one read, in time
    const char* latencyPath;        // how that was found; null where the position read was drawn
};

// What the last run's frame loop saw: the --stats line is made from it.
const FrameStats& pieceFrameStats();

// Runs the piece to its end. Returns the exit code: 0 at the song's end, on
// Escape or on a close request; 1 when the platform lacks what the piece
// needs, or when the --stats line could not be written (after one line on
// stderr).
int runPiece(const PieceBuild& build, const PieceOptions& options);

// The --stats line, without a newline.
const char* formatFrameStats(const PieceBuild& build, const FrameStats& stats);
