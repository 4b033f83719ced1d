// The oscillator: pitch, phase advance and read phase, the waveforms, the
// waveshaper, the shared noise generator, and a silent voice.
#include <cmath>
#include <numbers>

#include "unit_fixture.h"

using namespace timing;

namespace {

struct OscillatorBytes {
    std::uint8_t transpose = 64, detune = 64, phaseOffset = 0, colour = 128, shape = 64, gain = 128, flags = waveSine;
};

struct Oscillator : UnitFixture {
    OscillatorBytes bytes;
    void SetUp() override {
        UnitFixture::SetUp();
        voice().note = 69;
    }
    double step() {
        return runAndPop(OscillatorUnit, {bytes.transpose, bytes.detune, bytes.phaseOffset, bytes.colour,
                                          bytes.shape, bytes.gain, bytes.flags});
    }
    float phase() { return wordAsFloat(0, oscillatorPhaseWord); }
};

}  // namespace

TEST_F(Oscillator, SilentVoiceTakesItsBytesPushesZeroAndStandsStill) {
    voice().note = 0;
    setWordFloat(word(0, oscillatorPhaseWord), 0.25f);
    for (std::uint8_t flags : {waveNoise, std::uint8_t(waveSine | lowFrequencyMode)}) {
        EXPECT_EQ(runUnit(OscillatorUnit, {64, 64, 0, 128, 64, 128, flags}), 7u);
        EXPECT_EQ(stack(), std::vector<double>{0.0});
        pop();
        EXPECT_EQ(phase(), 0.25f);
        EXPECT_EQ(noiseSeed, initialNoiseSeed);
    }
}

// Shape 0.5 and gain 1 pass the wave through, so each sample is the next
// value of the shared sequence from the start seed.
TEST_F(Oscillator, NoiseDrawsOneValuePerSampleFromTheSharedSequence) {
    bytes.flags = waveNoise;
    EXPECT_EQ(step(), -16007.0 / 2147483648.0);
    for (double expected : {-0.1193136, +0.1468767, -0.9444732}) EXPECT_NEAR(step(), expected, 5e-8);
}

// Frequency in Hz of the step after one sample from phase 0 (phase = step).
TEST_F(Oscillator, PitchFollowsNoteTransposeAndDetune) {
    const struct { std::int32_t note; std::uint8_t transpose, detune, flags; double hz; } cases[] = {
        {57, 64, 64, waveSine, 110.0},
        {69, 64, 64, waveSine, 219.99996},
        {81, 64, 64, waveSine, 440.0},
        {57, 76, 64, waveSine, 220.0},          // +12 semitones
        {69, 64, 0, waveSine, 219.99996 / std::exp2(1.0 / 12)},   // detune -1 semitone
        {69, 64, 128, waveSine, 219.99996 * std::exp2(1.0 / 12)}, // detune +1 semitone
        {69, 64, 64, waveSine | lowFrequencyMode, 2.0000011},     // the note is left out
        {5, 76, 64, waveSine | lowFrequencyMode, 4.0000022},
        {120, 52, 64, waveSine | lowFrequencyMode, 1.0000006},
    };
    for (const auto& c : cases) {
        resetSynth(0);
        voice().note = c.note;
        bytes = {c.transpose, c.detune, 0, 128, 64, 128, c.flags};
        step();
        EXPECT_NEAR(phase() * sampleRate, c.hz, c.hz * 2e-6) << c.note << " " << int(c.transpose);
    }
}

TEST_F(Oscillator, TransposeModulationAddsSemitones) {
    setWordFloat(word(0, oscillatorTransposeModWord), 12.0f);
    step();
    EXPECT_NEAR(phase() * sampleRate, 440.0, 1e-3);
}

TEST_F(Oscillator, FirstSampleReadsTheWaveAfterOneStep) {
    // Low-frequency rising saw at 2 Hz: the first value is 2 * step - 1.
    bytes = {64, 64, 0, 128, 64, 128, waveTriSaw | lowFrequencyMode};
    EXPECT_EQ(step(), 2.0 * static_cast<double>(lowFrequencyBaseStep) - 1.0);
    EXPECT_EQ(phase(), lowFrequencyBaseStep);
}

TEST_F(Oscillator, PhaseOffsetOfOneActsAsZeroAndAHalfTurnsTheWave) {
    auto run = [this](std::uint8_t offset) {
        resetSynth(0);
        voice().note = 69;
        bytes = {64, 64, offset, 128, 64, 128, waveSine};
        std::vector<double> out;
        for (int n = 0; n < 300; ++n) out.push_back(step());
        return out;
    };
    const auto zero = run(0), one = run(128), half = run(64);
    for (int n = 0; n < 300; ++n) {
        EXPECT_NEAR(one[n], zero[n], 1e-12) << n;  // phase + 2 keeps one bit less than phase + 1
        EXPECT_NEAR(half[n], -zero[n], 1e-6) << n;
    }
}

TEST_F(Oscillator, PhaseBelowZeroReturnsToTheCycle) {
    bytes.flags = wavePulse;  // note 69: a step of about 0.005
    setWordFloat(word(0, oscillatorPhaseWord), -0.25f);
    step();
    EXPECT_GT(phase(), 0.75f);
    EXPECT_LT(phase(), 0.76f);
}

TEST_F(Oscillator, ColourModulationMovesTheTurn) {
    bytes = {64, 64, 0, 0, 64, 128, wavePulse};  // colour 0: -1 everywhere but p = 0
    EXPECT_EQ(step(), -1.0);
    setWordFloat(word(0, oscillatorColourModWord), 1.0f);
    EXPECT_EQ(step(), 1.0);
}

TEST(Waveforms, ValuesAcrossTheCycleAndTheColour) {
    const double twoPi = 2 * std::numbers::pi;
    const struct { double p, c, sine, triSaw, pulse; } cases[] = {
        // colour 1: full sine cycle, rising saw, pulse always up
        {0.0, 1.0, 0.0, -1.0, 1.0},
        {0.25, 1.0, 1.0, -0.5, 1.0},
        {0.75, 1.0, -1.0, 0.5, 1.0},
        {0.999, 1.0, std::sin(twoPi * 0.999), 0.998, 1.0},
        // colour 0.5: symmetric triangle, square; sine squeezed into the first half
        {0.25, 0.5, 0.0, 0.0, 1.0},
        {0.5, 0.5, std::sin(twoPi), 1.0, 1.0},
        {0.75, 0.5, 0.0, 0.0, -1.0},
        // colour 0, p above 0: sine silent, falling saw, pulse down
        {0.25, 0.0, 0.0, 0.5, -1.0},
        {0.9, 0.0, 0.0, 2.0 * (1.0 - 0.9) - 1.0, -1.0},
        // colour above 1: the cycle never completes, the saw never reaches +1
        {0.99, 1.5, std::sin(twoPi * 0.99 / 1.5), 2.0 * 0.99 / 1.5 - 1.0, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(sineWave(c.p, c.c), c.sine, 1e-12) << c.p << " " << c.c;
        EXPECT_NEAR(triSawWave(c.p, c.c), c.triSaw, 1e-12) << c.p << " " << c.c;
        EXPECT_EQ(pulseWave(c.p, c.c), c.pulse) << c.p << " " << c.c;
    }
}

TEST(WaveShaper, ClampsAndBends) {
    const struct { double x, shape, y; } cases[] = {
        {0.3, 0.5, 0.3}, {-0.7, 0.5, -0.7}, {1.5, 0.5, 1.0}, {1.0, 0.5, 1.0}, {-3.0, 0.5, -1.0},
        {NAN, 0.5, 1.0}, {0.5, 0.75, 0.75}, {-0.5, 0.75, -0.75}, {1.0, 0.75, 1.0}, {-2.0, 0.75, -1.0},
        {0.0, 0.8203125, 0.0}, {1.0, 0.25, 1.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(waveShaper(c.x, c.shape), c.y) << c.x << " " << c.shape;
    for (int byte = 1; byte < 128; ++byte)
        EXPECT_NEAR(waveShaper(0.5, byte / 128.0), byte / 128.0, 1e-15) << byte;
}

TEST_F(Oscillator, ShapeAndGainApplyToEveryWaveform) {
    bytes = {64, 64, 64, 128, 96, 64, waveTriSaw | lowFrequencyMode};  // read phase just past 0.5
    const double y = step();
    const double x = 2.0 * (static_cast<double>(lowFrequencyBaseStep) + 0.5) - 1.0;
    EXPECT_NEAR(y, 0.5 * 3 * x / (1 + 2 * x), 1e-12);
}
