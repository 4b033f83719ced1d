// The size a picture is drawn at: a scale of its full size per side, chosen
// from how long the frames take, so that the picture keeps its frame rate
// where drawing every pixel would make a slide show. The full-screen
// programs' frame loop and the web page (through its WebAssembly module)
// both follow these rules; the picture drawn small is stretched to the screen.
//
//     FrameScale scale = frameScaleStartingLow();   // or frameScaleAtFull(), frameScaleFixed(0.5)
//     every frame, before it is drawn:
//     frameScaleNote(scale, nowMs);                 // true when the scale changed
//     const FrameSize size = frameScaleSize(scale, fullWidth, fullHeight);
//     after a pause (no frames for a while): frameScaleRestart(scale);
//
// The scale moves over a ladder of levels, each with about 0.7 times the
// pixels of the one above, from the full size down to an eighth of it per
// side (a quarter is not enough for 1920x1080 on a software rasteriser). It
// changes only when a window of frames is complete (half a second and a few
// frames, or one frame of a second and a half), never in every frame: down as
// far as the frame times say is needed to reach 60 frames a second when the
// frames come slower than about 46 a second, up one level when they come fast
// enough that one level up still would, or as fast as a 60 Hz display shows
// them (which hides the headroom). A rise waits a while after the last change
// and is on trial for a few seconds: when it proves too slow the scale goes
// back and the next rise waits twice as long, so that a renderer on the edge
// of a level settles instead of swinging.
//
// Starting low (where the renderer is not known yet, so that the first frame
// comes at once): the scale climbs in short windows (a tenth of a second and
// a few frames), as many levels at a time as the frames' headroom says, or
// two where the display paces them, without waiting or trials; the climb
// ends at the full size or at the first window without headroom (one too
// slow lowers the scale as any window does). On a renderer that keeps up the
// climb from the bottom to the full size takes under a second.
//
// A change takes effect in the frame that asked for it: that frame is drawn
// whole at the new size, at its own moment.
#pragma once

#include <cmath>
#include <cstdint>

#include "timing.h"

namespace timing {

inline constexpr double frameBudgetMs = displayFrameMs;
// Slower than this (about 46 frames a second) lowers the scale.
inline constexpr double lowerAboveMs = frameBudgetMs * 1.3;
// Paced by a 60 Hz display: as fast as it shows, the headroom unknown.
inline constexpr double pacedBelowMs = frameBudgetMs * 1.1;
inline constexpr double scaleLevels[] = {1,    0.841, 0.707, 0.595, 0.5,   0.42, 0.354,
                                         0.297, 0.25, 0.21,  0.177, 0.149, 0.125};
inline constexpr int scaleLevelCount = sizeof scaleLevels / sizeof scaleLevels[0];
inline constexpr int lowestScaleLevel = scaleLevelCount - 1;
// What a frame costs one level up, if it costs by its pixels.
inline constexpr double scaleLevelCost = 1 / (0.841 * 0.841);
// A window of frames is complete after scaleWindowMs with scaleWindowFrames
// frames (climbing: climbWindowMs and climbWindowFrames), or when it holds
// windowCapacity frames; a frame of longFrameMs or more is a window by itself.
inline constexpr double scaleWindowMs = 500;
inline constexpr int scaleWindowFrames = 4;
inline constexpr double climbWindowMs = 100;
inline constexpr int climbWindowFrames = 3;
inline constexpr int windowCapacity = 128;
inline constexpr double longFrameMs = 1500;
// Levels a climb rises at once where the display paces the frames.
inline constexpr int climbPacedLevels = 2;
// A rise waits this long after the last change, twice as long after each
// rise that did not hold for raiseTrialMs.
inline constexpr double firstRaiseWaitMs = 1500;
inline constexpr double longestRaiseWaitMs = 30000;
inline constexpr double raiseTrialMs = 3000;

struct FrameScale {
    double scale;        // of the full size, per side
    int level;           // index in scaleLevels
    bool fixed;          // the scale never moves
    bool climbing;       // started low, rising quickly
    double pixelCap;     // the most pixels drawn (INFINITY: no cap)
    double fps;          // frames a second over the last complete window, 0 before
    bool timing;         // lastFrameMs holds the previous frame's start
    double lastFrameMs;
    bool skipNext;       // the next interval straddles a change of size
    int intervalCount;   // of the window being gathered
    double intervals[windowCapacity];
    double gatheredMs;   // of the window being gathered
    double changedMs;    // when the scale last changed
    bool onTrial;        // the last rise is on trial since raisedMs
    double raisedMs;
    double raiseWaitMs;
    std::uint32_t changes;  // how many times the scale changed
};

struct FrameSize {
    int width, height;
};

inline FrameScale frameScaleAtLevel(int level, bool climbing) {
    FrameScale s{};
    s.level = level;
    s.scale = scaleLevels[level];
    s.climbing = climbing;
    s.pixelCap = INFINITY;
    s.raiseWaitMs = firstRaiseWaitMs;
    return s;
}

// Adaptive from the full size.
inline FrameScale frameScaleAtFull() { return frameScaleAtLevel(0, false); }

// Adaptive from the bottom of the ladder, climbing.
inline FrameScale frameScaleStartingLow() { return frameScaleAtLevel(lowestScaleLevel, true); }

// Fixed at `requested` (at most 1) where it is a number above 0; else false,
// and the scale stays as it was.
inline bool frameScaleFix(FrameScale& s, double requested) {
    if (!(requested > 0) || !std::isfinite(requested)) return false;
    s.fixed = true;
    s.climbing = false;
    s.scale = requested < 1 ? requested : 1;
    return true;
}

inline FrameScale frameScaleFixed(double requested) {
    FrameScale s = frameScaleAtFull();
    frameScaleFix(s, requested);
    return s;
}

// The drawing's size for a full size of width x height: within the pixel
// cap, at the scale, never below one pixel a side.
inline FrameSize frameScaleSize(const FrameScale& s, int width, int height) {
    const double pixels = static_cast<double>(width) * height;
    const double capped = s.pixelCap < pixels ? std::sqrt(s.pixelCap / pixels) : 1;
    const double factor = capped * s.scale;
    // Rounded down (but for the float's error), so that the cap holds.
    const auto side = [factor](int full) {
        const double scaled = std::floor(full * factor + 1e-6);
        return scaled < 1 ? 1 : static_cast<int>(scaled);
    };
    return {side(width), side(height)};
}

// The time until the next frame is no frame's: a pause, a hidden page.
inline void frameScaleRestart(FrameScale& s) {
    s.timing = false;
    s.intervalCount = 0;
    s.gatheredMs = 0;
}

inline double medianMs(const double* values, int count) {
    double sorted[windowCapacity];
    for (int i = 0; i < count; ++i) {
        int j = i;
        for (; j > 0 && sorted[j - 1] > values[i]; --j) sorted[j] = sorted[j - 1];
        sorted[j] = values[i];
    }
    const int middle = count / 2;
    return count % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

inline int levelsDownFor(double frameMs) {
    const int down = static_cast<int>(std::ceil(std::log(frameMs / frameBudgetMs) / std::log(scaleLevelCost)));
    return down > 1 ? down : 1;
}

inline int lowerLevel(int level, int levelsDown) {
    return level + levelsDown < lowestScaleLevel ? level + levelsDown : lowestScaleLevel;
}

// The level a climbing window whose median takes frameMs calls for.
inline int nextClimbLevel(FrameScale& s, double frameMs) {
    if (frameMs > lowerAboveMs) {
        s.climbing = false;
        return lowerLevel(s.level, levelsDownFor(frameMs));
    }
    int up = 0;
    if (frameMs * scaleLevelCost <= frameBudgetMs) {
        const double levels = std::floor(std::log(frameBudgetMs / frameMs) / std::log(scaleLevelCost));
        up = levels < 1 ? 1 : levels < lowestScaleLevel ? static_cast<int>(levels) : lowestScaleLevel;
    }
    else if (frameMs <= pacedBelowMs)
        up = climbPacedLevels;
    const int level = s.level - up > 0 ? s.level - up : 0;
    if (up == 0 || level == 0) s.climbing = false;
    return level;
}

// The level a window of frames whose median takes frameMs calls for.
inline int nextScaleLevel(FrameScale& s, double frameMs, double nowMs) {
    if (s.climbing) return nextClimbLevel(s, frameMs);
    const bool onTrial = s.onTrial && nowMs - s.raisedMs < raiseTrialMs;
    if (s.onTrial && !onTrial) {  // the rise held
        s.onTrial = false;
        s.raiseWaitMs = firstRaiseWaitMs;
    }
    if (frameMs > lowerAboveMs) {
        if (onTrial) {
            // The rise was too much: back, and wait longer before the next.
            s.onTrial = false;
            s.raiseWaitMs = 2 * s.raiseWaitMs < longestRaiseWaitMs ? 2 * s.raiseWaitMs : longestRaiseWaitMs;
            return lowerLevel(s.level, 1);
        }
        return lowerLevel(s.level, levelsDownFor(frameMs));
    }
    const bool headroom = frameMs * scaleLevelCost <= frameBudgetMs || frameMs <= pacedBelowMs;
    if (s.level > 0 && headroom && nowMs - s.changedMs >= s.raiseWaitMs) {
        s.onTrial = true;
        s.raisedMs = nowMs;
        return s.level - 1;
    }
    return s.level;
}

// Called at the start of every frame, before the drawing is sized, with a
// clock in milliseconds. Returns true when the scale changed: this frame is
// drawn at the new one.
inline bool frameScaleNote(FrameScale& s, double nowMs) {
    const bool timed = s.timing;
    const double last = s.lastFrameMs;
    s.timing = true;
    s.lastFrameMs = nowMs;
    if (!timed) return false;
    if (s.skipNext) {
        s.skipNext = false;
        return false;
    }
    const double interval = nowMs - last;
    if (interval >= longFrameMs) {
        // A frame this long is a window by itself: the quick frames gathered
        // before it were drawn at another size or of a lighter moment.
        s.intervals[0] = interval;
        s.intervalCount = 1;
    } else {
        s.intervals[s.intervalCount++] = interval;
        s.gatheredMs += interval;
        const double windowMs = s.climbing ? climbWindowMs : scaleWindowMs;
        const int windowFrames = s.climbing ? climbWindowFrames : scaleWindowFrames;
        if ((s.gatheredMs < windowMs || s.intervalCount < windowFrames) && s.intervalCount < windowCapacity)
            return false;
    }
    const double frameMs = medianMs(s.intervals, s.intervalCount);
    s.fps = 1000 / frameMs;
    s.intervalCount = 0;
    s.gatheredMs = 0;
    if (s.fixed) return false;
    const int level = nextScaleLevel(s, frameMs, nowMs);
    if (level == s.level) return false;
    s.level = level;
    s.scale = scaleLevels[level];
    s.changedMs = nowMs;
    s.skipNext = true;
    s.changes += 1;
    return true;
}

}  // namespace timing
