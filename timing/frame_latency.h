// How long after the clock is read the frame drawn for it reaches the screen:
// the frame's own drawing (from the read until its swap returned) plus the
// display's latency (from the swap until it is shown). The frame loop draws
// the position read plus this, so that each frame shows the sound heard at the
// moment it is seen.
//
//   FrameLatency latency{};
//   frameLatencyOpen(latency, refreshMicros);               // 0 where the display does not say
//   every frame:
//   read = monotonicMicros(); position = ...;               // the clock read
//   ahead = frameLatencyAhead(latency, read);               // microseconds to draw ahead of it
//   ... draw and swap ...
//   number = frameLatencyDrawn(latency, read, monotonicMicros());  // once the swap returned
//   where the display tells (its presentation feedback):
//   frameLatencyShown(latency, number, shownMicros, refreshMicros);
//
// The display's latency comes from its feedback where it gives one (the moment
// a frame was shown against the moment its swap returned); elsewhere it is
// learned: one refresh after the swap (half a refresh's wait for the vertical
// blank on average, half a refresh of scan-out to the middle of the screen).
// A display that stops telling leaves the figure it last told.
//
// Each part is the median of the latest frames' own figures, so one slow
// frame (a stall) or one late report moves nothing. The figure given moves
// towards the sum of the two only when it is more than frameLatencyDeadBand
// away (never from frame to frame), and by at most an eighth of the time since
// the previous read: a position drawn ahead then runs between 7/8 and 9/8 of
// the clock's pace while the figure moves, and never goes back.
#pragma once

#include <cstdint>

#include "timing.h"

namespace timing {

constexpr int frameLatencyKept = 16;                        // frames whose times count
constexpr std::int64_t frameLatencyDeadBand = 2000;         // microseconds the figure may stand off
constexpr std::int64_t frameLatencyMost = 250000;           // no display is that late
constexpr std::int64_t frameLatencySlewShare = 8;           // of the time since the previous read
constexpr std::int64_t frameLatencyDefaultRefresh = 16667;  // where the display says nothing: 60 Hz

enum class FrameLatencyPath { learned, feedback };

struct FrameLatency {
    std::int64_t refresh;                       // the display's refresh period
    std::int64_t drawn[frameLatencyKept];       // from the read to the swap's return
    std::int64_t shownAfter[frameLatencyKept];  // from the swap's return until shown, as fed back
    std::int64_t swapAt[frameLatencyKept];      // by frame number modulo frameLatencyKept
    int drawnCount, shownCount;
    std::uint32_t frames;    // drawn so far; the next frame's number
    std::uint32_t told;      // feedback taken, in all
    std::int64_t ahead;      // the figure given
    std::int64_t lastRead;   // the read it was given for
    bool read;               // a read came
};

inline void frameLatencyOpen(FrameLatency& latency, std::int64_t refreshMicros) {
    latency = {};
    latency.refresh = refreshMicros > 0 ? refreshMicros : frameLatencyDefaultRefresh;
}

inline FrameLatencyPath frameLatencyPath(const FrameLatency& latency) {
    return latency.told > 0 ? FrameLatencyPath::feedback : FrameLatencyPath::learned;
}

// The median of the first `count` values (the upper one of an even count).
inline std::int64_t frameLatencyMedian(const std::int64_t* values, int count) {
    std::int64_t sorted[frameLatencyKept];
    for (int i = 0; i < count; ++i) {
        int at = i;
        for (; at > 0 && sorted[at - 1] > values[i]; --at) sorted[at] = sorted[at - 1];
        sorted[at] = values[i];
    }
    return count > 0 ? sorted[count / 2] : 0;
}

// What the figure moves towards: the frames' drawing and the display's latency.
inline std::int64_t frameLatencyTarget(const FrameLatency& latency) {
    const std::int64_t drawing = frameLatencyMedian(latency.drawn, latency.drawnCount);
    const std::int64_t display =
        latency.shownCount > 0 ? frameLatencyMedian(latency.shownAfter, latency.shownCount) : latency.refresh;
    const std::int64_t target = drawing + display;
    return target < frameLatencyMost ? target : frameLatencyMost;
}

// Microseconds after `readMicros` the frame drawn now is expected on screen.
inline std::int64_t frameLatencyAhead(FrameLatency& latency, std::int64_t readMicros) {
    if (latency.read && readMicros > latency.lastRead && latency.drawnCount > 0) {
        const std::int64_t target = frameLatencyTarget(latency);
        const std::int64_t off = target - latency.ahead;
        const std::int64_t step = (readMicros - latency.lastRead) / frameLatencySlewShare;
        if (off > frameLatencyDeadBand || off < -frameLatencyDeadBand)
            latency.ahead += off > step ? step : off < -step ? -step : off;
    }
    if (!latency.read || readMicros > latency.lastRead) latency.lastRead = readMicros;
    latency.read = true;
    return latency.ahead;
}

inline void frameLatencyKeep(std::int64_t* values, int& count, std::uint32_t number, std::int64_t value) {
    values[number % frameLatencyKept] = value;
    if (count < frameLatencyKept) ++count;
}

// The frame whose clock was read at `readMicros` was swapped, the swap
// returning at `swapMicros`; returns its number (0 for the first).
inline std::uint32_t frameLatencyDrawn(FrameLatency& latency, std::int64_t readMicros, std::int64_t swapMicros) {
    const std::uint32_t number = latency.frames++;
    frameLatencyKeep(latency.drawn, latency.drawnCount, number, swapMicros > readMicros ? swapMicros - readMicros : 0);
    latency.swapAt[number % frameLatencyKept] = swapMicros;
    return number;
}

// The display showed frame `number` at `shownMicros` (the monotonic clock of
// the reads) and refreshes every `refreshMicros` (0: it does not say). Word
// of a frame not drawn yet, or too long ago to be kept, is passed over.
inline void frameLatencyShown(FrameLatency& latency, std::uint32_t number, std::int64_t shownMicros,
                              std::int64_t refreshMicros) {
    if (number >= latency.frames || latency.frames - number > frameLatencyKept) return;
    if (refreshMicros > 0) latency.refresh = refreshMicros;
    const std::int64_t after = shownMicros - latency.swapAt[number % frameLatencyKept];
    frameLatencyKeep(latency.shownAfter, latency.shownCount, latency.told++, after > 0 ? after : 0);
}

}  // namespace timing
