// The audio clock: where playback is, for the picture. Its audio side says,
// from time to time, which frame was being heard at a moment of a monotonic
// clock; between two such words the reader moves on with the monotonic clock
// at the sample rate, as media players keep theirs.
//
//   AudioClock clock{};
//   audioClockOpen(clock, totalFrames);                       // before playback starts
//   audioClockHandOver(clock, frames, monotonicMicros());     // an output that reports no latency
//   audioClockWrite(clock, frames);                           // an output that says what is heard:
//   audioClockHear(clock, heard, running, monotonicMicros()); //   what it took, then what it plays
//   position = audioClockPosition(clock, monotonicMicros());  // the one reader, every frame
//
// An output that reports no latency (SDL's callback) counts the frames handed
// over: the first frame of each callback starts playing at its moment. An
// output that knows its latency (the sound server's stream) writes what it
// hands over and says separately which frame is heard, and whether it is
// running: a stopped stream (still filling, or run dry) holds the position
// where it is heard.
//
// The position starts at 0, never goes back, never passes the end of what was
// handed over (so it waits there through a stall, also after a short hand-
// over) and stops at totalFrames. A silent output is one hand-over of every
// frame at once: the position is then the time since that moment at the
// sample rate.
//
// The audio side publishes each word as one 64-bit atomic (the frame heard
// and its time), so the reader takes a consistent pair without a lock, and
// before it the end the position may run to: a reader that sees the word sees
// that end or a later one, and every end is frames really handed over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "timing.h"

namespace timing {

// What the audio side publishes: bit 63 set once anything was heard, bits
// 39 to 62 the frame heard, bits 0 to 38 its time in microseconds (6.3 days).
constexpr std::uint64_t heardSeen = std::uint64_t{1} << 63;
constexpr int heardFrameShift = 39;
constexpr std::uint64_t heardTimeMask = (std::uint64_t{1} << heardFrameShift) - 1;
constexpr std::uint32_t audioClockMaxFrames = (1u << 24) - 1;
static_assert(songFrames <= audioClockMaxFrames, "the song must fit the clock's frame field");

struct AudioClock {
    std::uint32_t totalFrames;   // where the position stops
    // Audio thread only.
    std::uint32_t handedOver;
    // Written by the audio thread, read by the reader.
    std::atomic<std::uint32_t> runsTo;          // the position stops here until the next word
    std::atomic<std::uint64_t> heardWord;
    // Reader only: the position it last returned.
    std::uint32_t lastPosition;
};

inline void audioClockOpen(AudioClock& clock, std::uint32_t totalFrames) {
    clock.totalFrames = totalFrames < audioClockMaxFrames ? totalFrames : audioClockMaxFrames;
    clock.handedOver = 0;
    clock.runsTo.store(0, std::memory_order_relaxed);
    clock.heardWord.store(0, std::memory_order_relaxed);
    clock.lastPosition = 0;
}

// The monotonic clock the backends pass in: microseconds since its first use.
inline std::uint64_t monotonicMicros() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point epoch = Clock::now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - epoch).count());
}

// Frames handed over to an output; the position may run up to their end once
// the next word says the output runs.
inline void audioClockWrite(AudioClock& clock, std::uint32_t frames) {
    const std::uint32_t room = clock.totalFrames - clock.handedOver;
    clock.handedOver += frames < room ? frames : room;
}

// Frame `heard` was being heard at `nowMicros`; from there the position moves
// on at the sample rate while the output runs, else it holds.
inline void audioClockHear(AudioClock& clock, std::uint32_t heard, bool running, std::uint64_t nowMicros) {
    if (heard > clock.handedOver) heard = clock.handedOver;
    clock.runsTo.store(running ? clock.handedOver : heard, std::memory_order_relaxed);  // published below
    clock.heardWord.store(heardSeen | std::uint64_t{heard} << heardFrameShift | (nowMicros & heardTimeMask),
                          std::memory_order_release);
}

// A callback handed `frames` frames to the device at `nowMicros`; they start
// playing now.
inline void audioClockHandOver(AudioClock& clock, std::uint32_t frames, std::uint64_t nowMicros) {
    const std::uint32_t before = clock.handedOver;
    audioClockWrite(clock, frames);
    audioClockHear(clock, before, true, nowMicros);
}

// Where the latest word puts the position at `nowMicros`, before the
// reader's own hold against going back; for the audio side (which may read it
// too) and the reader.
inline std::uint32_t audioClockEstimate(const AudioClock& clock, std::uint64_t nowMicros) {
    const std::uint64_t heard = clock.heardWord.load(std::memory_order_acquire);
    if ((heard & heardSeen) == 0) return 0;  // until playback starts
    const std::uint32_t start = static_cast<std::uint32_t>((heard & ~heardSeen) >> heardFrameShift);
    const std::uint64_t then = heard & heardTimeMask;
    const std::uint64_t now = nowMicros & heardTimeMask;
    const std::uint64_t elapsed = now >= then ? now - then : 0;
    const std::uint64_t end = clock.runsTo.load(std::memory_order_relaxed);
    const std::uint64_t position = start + elapsed * sampleRate / 1000000;
    return static_cast<std::uint32_t>(position < end ? position : end);
}

// The output is gone: the rest plays silently from where the position is at
// `nowMicros`, at the sample rate.
inline void audioClockGoSilent(AudioClock& clock, std::uint64_t nowMicros) {
    const std::uint32_t position = audioClockEstimate(clock, nowMicros);
    audioClockWrite(clock, clock.totalFrames);
    audioClockHear(clock, position, true, nowMicros);
}

// Frames played at `nowMicros`, a time of the same monotonic clock as the
// hand-overs' (one taken before the latest hand-over counts as its moment).
inline std::uint32_t audioClockPosition(AudioClock& clock, std::uint64_t nowMicros) {
    const std::uint32_t position = audioClockEstimate(clock, nowMicros);
    if (position > clock.lastPosition) clock.lastPosition = position;
    return clock.lastPosition;
}

}  // namespace timing
