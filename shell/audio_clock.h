// The audio clock of an output that reports no latency: it counts the frames
// that the device's callback hands over and, between two callbacks, moves on
// with a monotonic clock at the sample rate, as media players keep theirs.
//
//   AudioClock clock{};
//   audioClockOpen(clock, totalFrames);                      // before playback starts
//   audioClockHandOver(clock, frames, monotonicMicros());    // audio thread, every callback
//   position = audioClockPosition(clock, monotonicMicros());  // the one reader, every frame
//
// The position starts at 0, never goes back, never passes the end of what the
// callbacks actually handed over (so it runs at most one device buffer ahead
// of what is heard, and waits there through a stall, also after a short
// callback) and stops at totalFrames. A silent output is one hand-over of
// every frame at once: the position is then the time since that moment at the
// sample rate.
//
// The audio thread publishes each callback's start as one 64-bit word, so the
// reader takes a consistent pair of frames and time without a lock, and the
// end of what it handed over before that word: a reader that sees the word
// sees that end or a later one, and every end is frames really handed over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "timing.h"

// What a callback publishes: bit 63 set once anything was handed over, bits
// 39 to 62 the frames handed over before it, bits 0 to 38 its time in
// microseconds (6.3 days).
constexpr std::uint64_t handOverSeen = std::uint64_t{1} << 63;
constexpr int handOverFramesShift = 39;
constexpr std::uint64_t handOverTimeMask = (std::uint64_t{1} << handOverFramesShift) - 1;
constexpr std::uint32_t audioClockMaxFrames = (1u << 24) - 1;
static_assert(songFrames <= audioClockMaxFrames, "the song must fit the clock's frame field");

struct AudioClock {
    std::uint32_t totalFrames;   // where the position stops
    // Audio thread only.
    std::uint32_t handedOver;
    // Written by the audio thread, read by the reader.
    std::atomic<std::uint32_t> handedEnd;       // handedOver, as of the latest callback
    std::atomic<std::uint64_t> lastHandOver;
    // Reader only: the position it last returned.
    std::uint32_t lastPosition;
};

inline void audioClockOpen(AudioClock& clock, std::uint32_t totalFrames) {
    clock.totalFrames = totalFrames < audioClockMaxFrames ? totalFrames : audioClockMaxFrames;
    clock.handedOver = 0;
    clock.handedEnd.store(0, std::memory_order_relaxed);
    clock.lastHandOver.store(0, std::memory_order_relaxed);
    clock.lastPosition = 0;
}

// The monotonic clock the backends pass in: microseconds since its first use.
inline std::uint64_t monotonicMicros() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point epoch = Clock::now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - epoch).count());
}

// A callback handed `frames` frames to the device at `nowMicros`; they start
// playing now.
inline void audioClockHandOver(AudioClock& clock, std::uint32_t frames, std::uint64_t nowMicros) {
    const std::uint32_t before = clock.handedOver;
    const std::uint32_t room = clock.totalFrames - before;
    clock.handedOver = before + (frames < room ? frames : room);
    clock.handedEnd.store(clock.handedOver, std::memory_order_relaxed);  // published by the release below
    clock.lastHandOver.store(handOverSeen | std::uint64_t{before} << handOverFramesShift |
                                 (nowMicros & handOverTimeMask),
                             std::memory_order_release);
}

// Frames played at `nowMicros`, a time of the same monotonic clock as the
// hand-overs' (one taken before the latest hand-over counts as its moment).
inline std::uint32_t audioClockPosition(AudioClock& clock, std::uint64_t nowMicros) {
    const std::uint64_t handOver = clock.lastHandOver.load(std::memory_order_acquire);
    if ((handOver & handOverSeen) == 0) return clock.lastPosition;  // 0 until playback starts
    const std::uint32_t start = static_cast<std::uint32_t>((handOver & ~handOverSeen) >> handOverFramesShift);
    const std::uint64_t then = handOver & handOverTimeMask;
    const std::uint64_t now = nowMicros & handOverTimeMask;
    const std::uint64_t elapsed = now >= then ? now - then : 0;
    const std::uint64_t end = clock.handedEnd.load(std::memory_order_relaxed);
    std::uint64_t position = start + elapsed * sampleRate / 1000000;
    if (position > end) position = end;
    if (position > clock.lastPosition) clock.lastPosition = static_cast<std::uint32_t>(position);
    return clock.lastPosition;
}
