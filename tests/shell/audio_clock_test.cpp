// The audio clock fed by a fake callback on a simulated timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio_clock.h"

using namespace timing;

namespace {

constexpr std::uint32_t buffer = 1024;
constexpr double callbackMicros = buffer * 1e6 / sampleRate;  // 23,220 us
constexpr double frameMicros = 1e6 / 60;                       // a 60 Hz display

// Reads the clock at 60 Hz while a callback hands over a buffer whenever its
// time comes (callbackAt(k): the time of callback k). Returns the positions
// read; checks on the way that the clock never goes back and never passes
// what was handed over.
std::vector<std::uint32_t> play(AudioClock& clock, double (*callbackAt)(int), double untilMicros) {
    std::vector<std::uint32_t> positions;
    std::uint32_t handedOver = 0, previous = 0;
    int callback = 0;
    for (double now = 0; now < untilMicros; now += frameMicros) {
        while (callbackAt(callback) <= now) {
            audioClockHandOver(clock, buffer, static_cast<std::uint64_t>(callbackAt(callback)));
            handedOver = std::min(handedOver + buffer, clock.totalFrames);
            ++callback;
        }
        const std::uint32_t position = audioClockPosition(clock, static_cast<std::uint64_t>(now));
        EXPECT_GE(position, previous) << "went back at " << now << " us";
        EXPECT_LE(position, handedOver) << "passed what was handed over at " << now << " us";
        positions.push_back(previous = position);
    }
    return positions;
}

std::vector<std::uint32_t> steps(const std::vector<std::uint32_t>& positions, std::size_t from) {
    std::vector<std::uint32_t> result;
    for (std::size_t i = from + 1; i < positions.size(); ++i) result.push_back(positions[i] - positions[i - 1]);
    return result;
}

TEST(AudioClock, IsZeroUntilTheFirstCallback) {
    AudioClock clock{};
    audioClockOpen(clock, songFrames);
    EXPECT_EQ(audioClockPosition(clock, 0), 0u);
    EXPECT_EQ(audioClockPosition(clock, 5000000), 0u);
    audioClockHandOver(clock, buffer, 6000000);
    EXPECT_EQ(audioClockPosition(clock, 6000000), 0u);
    EXPECT_EQ(audioClockPosition(clock, 6010000), 441u);
}

TEST(AudioClock, MovesSmoothlyBetweenRegularCallbacks) {
    AudioClock clock{};
    audioClockOpen(clock, songFrames);
    const auto positions = play(clock, [](int k) { return 5000 + k * callbackMicros; }, 2e6);
    for (std::uint32_t step : steps(positions, 1)) {
        EXPECT_GE(step, 734u);
        EXPECT_LE(step, 736u);
    }
}

TEST(AudioClock, StaysMonotonicAndSmoothWhenCallbacksJitter) {
    AudioClock clock{};
    audioClockOpen(clock, songFrames);
    // Each callback up to 3 ms early or late, in a fixed irregular pattern.
    const auto positions = play(
        clock, [](int k) { return 5000 + k * callbackMicros + ((k * 7919) % 13 - 6) * 500.0; }, 3e6);
    const auto s = steps(positions, 1);
    EXPECT_GE(*std::min_element(s.begin(), s.end()), 735u - 300);
    EXPECT_LE(*std::max_element(s.begin(), s.end()), 735u + 300);
    EXPECT_NEAR(double(positions.back() - positions[1]) / double(s.size()), 735, 5);
}

TEST(AudioClock, WaitsAtWhatWasHandedOverWhenTheDeviceStalls) {
    AudioClock clock{};
    audioClockOpen(clock, songFrames);
    // Ten callbacks, then none for a second, then regular again.
    const auto positions = play(
        clock, [](int k) { return k < 10 ? k * callbackMicros : 1e6 + k * callbackMicros; }, 2e6);
    EXPECT_EQ(positions[30], 10 * buffer);  // at 0.5 s: held at the ten buffers
    EXPECT_EQ(positions[55], 10 * buffer);
    EXPECT_GT(positions.back(), 10 * buffer);
}

TEST(AudioClock, WaitsAtTheEndOfAShortCallbackThroughAStall) {
    AudioClock clock{};
    audioClockOpen(clock, songFrames);
    audioClockHandOver(clock, buffer, 0);
    audioClockHandOver(clock, 100, 23220);  // a short callback, then nothing for a second
    EXPECT_EQ(audioClockPosition(clock, 23220 + 1000), 1024u + 44u);
    EXPECT_EQ(audioClockPosition(clock, 23220 + 1000000), 1124u);
    audioClockHandOver(clock, buffer, 1023220);
    EXPECT_EQ(audioClockPosition(clock, 1023220 + 10000), 1124u + 441u);
}

TEST(AudioClock, StopsAtTheLastFrame) {
    AudioClock clock{};
    audioClockOpen(clock, 10000);  // a short song: ten buffers hand over 10,240
    const auto positions = play(clock, [](int k) { return k * callbackMicros; }, 1e6);
    EXPECT_EQ(positions.back(), 10000u);
}

TEST(AudioClock, ASilentOutputRunsAtTheSampleRateToTheEnd) {
    AudioClock clock{};
    audioClockOpen(clock, songFrames);
    audioClockHandOver(clock, songFrames, 2000000);
    EXPECT_EQ(audioClockPosition(clock, 2000000), 0u);
    EXPECT_EQ(audioClockPosition(clock, 3000000), 44100u);
    EXPECT_EQ(audioClockPosition(clock, 2000000 + 135000000), 5953500u);
    EXPECT_EQ(audioClockPosition(clock, 2000000 + 136000000), songFrames);
    EXPECT_EQ(audioClockPosition(clock, 2000000 + 999000000), songFrames);
}

}  // namespace

// An output that says which frame is heard: the clock takes it, moves on from
// it while the output runs, holds where it stops, and never goes back for a
// word that comes in behind.
TEST(AudioClock, FollowsTheFrameHeard) {
    struct Word {
        std::uint32_t written;  // frames handed over before the word
        std::uint32_t heard;
        bool running;
        std::uint64_t at;
    };
    struct Case {
        const char* what;
        std::vector<Word> words;
        std::uint64_t readAt;
        std::uint32_t expected;
    } cases[] = {
        {"moves on at the sample rate", {{22050, 4410, true, 1000000}}, 1100000, 4410 + 4410},
        {"a word from before the read's moment", {{22050, 4410, true, 900000}}, 1000000, 4410 + 4410},
        {"stops at what was handed over", {{22050, 4410, true, 1000000}}, 9000000, 22050},
        {"holds where a stopped output is", {{22050, 4410, false, 1000000}}, 2000000, 4410},
        {"starts again once it runs", {{22050, 4410, false, 1000000}, {0, 4410, true, 2000000}}, 2100000, 8820},
        {"a heard frame past what was handed over", {{1000, 4410, true, 1000000}}, 1000000, 1000},
    };
    for (const Case& c : cases) {
        AudioClock clock{};
        audioClockOpen(clock, songFrames);
        for (const Word& w : c.words) {
            audioClockWrite(clock, w.written);
            audioClockHear(clock, w.heard, w.running, w.at);
        }
        EXPECT_EQ(audioClockPosition(clock, c.readAt), c.expected) << c.what;
    }
}

TEST(AudioClock, NeverGoesBackForAWordBehind) {
    AudioClock clock{};
    audioClockOpen(clock, songFrames);
    audioClockWrite(clock, 44100);
    audioClockHear(clock, 4410, true, 1000000);
    EXPECT_EQ(audioClockPosition(clock, 1100000), 8820u);
    audioClockHear(clock, 4410, true, 1100000);  // 100 ms behind the last word
    EXPECT_EQ(audioClockPosition(clock, 1150000), 8820u);
    EXPECT_EQ(audioClockPosition(clock, 1300000), 4410u + 8820u);
}

// A server that goes away: the rest runs silently on from where the sound
// was, at the sample rate, to the song's end.
TEST(AudioClock, GoesSilentFromWhereTheSoundWas) {
    AudioClock clock{};
    audioClockOpen(clock, songFrames);
    audioClockWrite(clock, 44100);
    audioClockHear(clock, 4410, true, 1000000);
    audioClockGoSilent(clock, 1500000);
    EXPECT_EQ(audioClockPosition(clock, 1500000), 4410u + 22050u);
    EXPECT_EQ(audioClockPosition(clock, 2500000), 4410u + 22050u + 44100u);
    EXPECT_EQ(audioClockPosition(clock, 999000000), songFrames);
}
