// The envelope: its ramp steps, its states and transitions, and how it treats
// a silent voice and a release.
#include <cmath>

#include "unit_fixture.h"

namespace {

struct EnvelopeBytes {
    std::uint8_t attack = 0, decay = 0, sustain = 128, release = 0, gain = 128;
};

struct Envelope : UnitFixture {
    EnvelopeBytes bytes;
    void SetUp() override {
        UnitFixture::SetUp();
        voice().note = 40;
    }
    double step() { return runAndPop(EnvelopeUnit, {bytes.attack, bytes.decay, bytes.sustain, bytes.release, bytes.gain}); }
    std::int32_t state() { return static_cast<std::int32_t>(word(0, envelopeStateWord)); }
    float level() { return wordAsFloat(0, envelopeLevelWord); }
    void setState(std::int32_t state, float level) {
        word(0, envelopeStateWord) = static_cast<std::uint32_t>(state);
        setWordFloat(word(0, envelopeLevelWord), level);
    }
};

}  // namespace

TEST_F(Envelope, ParamRateIsAnExponentialOfTheByte) {
    const struct { std::uint8_t byte; double rate; } cases[] = {
        {0, 1.0}, {16, 1.0 / 8}, {32, 1.0 / 64}, {64, 1.0 / 4096}, {128, std::ldexp(1.0, -24)}};
    for (const auto& c : cases) {
        synthWorkspace.paramScratch[1] = c.byte / 128.0f;
        EXPECT_EQ(paramRate(1), c.rate) << int(c.byte);
    }
    synthWorkspace.paramScratch[3] = 73 / 128.0f;  // the song's release: about 13,193 samples per unit
    EXPECT_NEAR(1.0 / paramRate(3), 13193.0, 1.0);
}

TEST_F(Envelope, SilentVoiceTakesItsBytesPushesZeroAndKeepsItsState) {
    voice().note = 0;
    voice().releaseCount = 1;
    setState(envelopeSustain, 0.5f);
    EXPECT_EQ(runUnit(EnvelopeUnit, {10, 20, 30, 40, 50}), 5u);
    EXPECT_EQ(stack(), std::vector<double>{0.0});
    EXPECT_EQ(state(), envelopeSustain);
    EXPECT_EQ(level(), 0.5f);
}

// Attack bytes that are multiples of 16 give power-of-two steps: the level
// reaches exactly 1 on a known sample, and the decay starts on the next.
TEST_F(Envelope, AttackReachesOneOnItsSample) {
    const struct { std::uint8_t attack; int sample; } cases[] = {{0, 1}, {16, 8}, {32, 64}, {64, 4096}};
    for (const auto& c : cases) {
        resetSynth(0);
        voice().note = 40;
        bytes = {c.attack, 16, 64, 0, 64};
        for (int n = 1; n < c.sample; ++n) {
            step();
            ASSERT_EQ(state(), envelopeAttack) << int(c.attack) << " sample " << n;
            ASSERT_LT(level(), 1.0f);
        }
        EXPECT_EQ(step(), 0.5) << int(c.attack);  // level 1 times gain 0.5
        EXPECT_EQ(state(), envelopeDecay);
        EXPECT_EQ(step(), 0.875 * 0.5) << int(c.attack);  // decay step 1/8
    }
}

TEST_F(Envelope, DecayLandingExactlyOnSustainEntersSustain) {
    bytes = {0, 16, 96, 0, 128};  // decay 1/8 down to 0.75
    EXPECT_EQ(step(), 1.0);
    EXPECT_EQ(step(), 0.875);
    EXPECT_EQ(state(), envelopeDecay);
    EXPECT_EQ(step(), 0.75);
    EXPECT_EQ(state(), envelopeSustain);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(step(), 0.75);
}

TEST_F(Envelope, SustainAboveOneJumpsUpAtTheFirstDecaySample) {
    bytes = {0, 64, 160, 0, 64};  // sustain 1.25
    EXPECT_EQ(step(), 0.5);
    EXPECT_EQ(step(), 1.25 * 0.5);
    EXPECT_EQ(state(), envelopeSustain);
    EXPECT_EQ(level(), 1.25f);
}

TEST_F(Envelope, SustainZeroThenReleaseFinishesInItsFirstSample) {
    bytes = {0, 0, 0, 64, 128};
    step();
    EXPECT_EQ(step(), 0.0);
    EXPECT_EQ(state(), envelopeSustain);
    voice().releaseCount = 1;
    EXPECT_EQ(step(), 0.0);
    EXPECT_EQ(state(), envelopeFinished);
}

TEST_F(Envelope, ReleaseLandingExactlyOnZeroFinishes) {
    setState(envelopeSustain, 0.25f);
    voice().releaseCount = 2;
    bytes = {0, 0, 0, 16, 128};  // release step 1/8
    EXPECT_EQ(step(), 0.125);
    EXPECT_EQ(state(), envelopeRelease);
    EXPECT_EQ(step(), 0.0);
    EXPECT_EQ(state(), envelopeFinished);
    // Still releasing while the note is set: back to release, and at once finished again.
    EXPECT_EQ(step(), 0.0);
    EXPECT_EQ(state(), envelopeFinished);
}

TEST_F(Envelope, ReleaseDuringTheAttackFallsFromWhereItWas) {
    bytes = {64, 0, 128, 64, 128};  // both steps 1/4096
    for (int n = 0; n < 100; ++n) step();
    EXPECT_EQ(level(), 100.0f / 4096);
    voice().releaseCount = 1;
    EXPECT_EQ(step(), 99.0 / 4096);
    EXPECT_EQ(state(), envelopeRelease);
    EXPECT_EQ(step(), 98.0 / 4096);
}

// The ramp's level is stored as a 32-bit float and the next sample goes on
// from the stored value; the value pushed keeps double precision.
TEST_F(Envelope, LevelIsStoredAsAFloatEverySample) {
    bytes = {25, 0, 128, 0, 128};  // attack step 2^(-75/16), not a short binary fraction
    const double rate = std::exp2(-24.0 * 25 / 128);
    EXPECT_EQ(step(), rate);
    EXPECT_EQ(level(), static_cast<float>(rate));
    const double second = static_cast<double>(static_cast<float>(rate)) + rate;
    EXPECT_EQ(step(), second);
    EXPECT_EQ(level(), static_cast<float>(second));
}
