// The filter unit's recurrence and outputs, and the delay unit's comb lines,
// DC blocker and DelayLine allocation.
#include <cmath>

#include "unit_fixture.h"

using Filter = UnitFixture;

TEST_F(Filter, SilentVoicePassesTheInputAndFreezes) {
    setWordFloat(word(0, filterLowWord), 0.5f);
    setStack({0.3, 7.0});
    EXPECT_EQ(runUnit(FilterUnit, {64, 64, filterLowPass}), 3u);
    EXPECT_EQ(stack(), (std::vector<double>{0.3, 7.0}));
    EXPECT_EQ(wordAsFloat(0, filterLowWord), 0.5f);
    EXPECT_EQ(word(0, filterHighWord), 0u);
}

// First sample of a note, input x = 0.5, cutoff byte 64 (F = 0.25): low 0,
// high x, band F x. Then the outputs the flags select, from the stored state.
TEST_F(Filter, FlagsSumTheSelectedOutputs) {
    const struct { std::uint8_t flags; double first; } cases[] = {
        {0, 0.0},
        {filterLowPass, 0.0},
        {filterHighPass, 0.5},
        {filterBandPass, 0.125},
        {filterPeak, -0.5},
        {filterLowPass | filterPeak, -0.5},
        {filterHighPass | filterBandPass | 0xF0, 0.625},
    };
    for (const auto& c : cases) {
        resetSynth(0);
        voice().note = 20;
        setStack({0.5});
        runUnit(FilterUnit, {64, 32, c.flags});
        EXPECT_EQ(stack(), std::vector<double>{c.first}) << int(c.flags);
        EXPECT_EQ(wordAsFloat(0, filterLowWord), 0.0f);
        EXPECT_EQ(wordAsFloat(0, filterHighWord), 0.5f);
        EXPECT_EQ(wordAsFloat(0, filterBandWord), 0.125f);

        // Second sample: low = 0.25 * 0.125, high = 0.5 - low - 0.25 * 0.125.
        setStack({0.5});
        runUnit(FilterUnit, {64, 32, c.flags});
        const double low = 0.03125, high = 0.4375, band = 0.125 + 0.25 * high;
        double expected = 0;
        if (c.flags & filterLowPass) expected += low;
        if (c.flags & filterHighPass) expected += high;
        if (c.flags & filterBandPass) expected += band;
        if (c.flags & filterPeak) expected += low - high;
        EXPECT_EQ(stack(), std::vector<double>{expected}) << int(c.flags);
    }
}

namespace {

struct Delay : UnitFixture {
    // Runs the unit on each input in turn; returns the outputs.
    std::vector<double> respond(const std::vector<std::uint8_t>& bytes, const std::vector<double>& input) {
        std::vector<double> out;
        for (double x : input) {
            setStack({x});
            runUnit(DelayUnit, bytes);
            out.push_back(pop());
        }
        return out;
    }
};

// y(n) = a(n) - a(n-1) + 0.99609375 y(n-1)
std::vector<double> dcBlocked(const std::vector<double>& in) {
    std::vector<double> out;
    double previousIn = 0, previousOut = 0;
    for (double a : in) {
        previousOut = a - previousIn + 0.99609375 * previousOut;
        previousIn = a;
        out.push_back(previousOut);
    }
    return out;
}

}  // namespace

TEST_F(Delay, ImpulseReturnsEveryLineLengthScaledByTheFeedback) {
    const double g = 0.5703125;  // byte 73
    std::vector<double> input(3400, 0.0);
    input[0] = 1.0;
    const auto out = respond({128, 0, 73, 0, 1, 1}, input);

    std::vector<double> echoes(3400, 0.0);
    echoes[1116] = 1.0;
    echoes[2232] = g;
    echoes[3348] = g * g;
    const auto expected = dcBlocked(echoes);
    for (int n = 0; n < 1116; ++n) ASSERT_EQ(out[n], 0.0) << n;
    EXPECT_EQ(out[1116], 1.0);
    for (int n = 1116; n < 3400; ++n) ASSERT_NEAR(out[n], expected[n], 1e-6) << n;
}

TEST_F(Delay, DryPathAloneDecaysThroughTheDcBlocker) {
    const auto out = respond({0, 128, 100, 30, 9, 8}, std::vector<double>(2000, 1.0));
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 0.99609375);
    // Each sample rounds the blocker's output to a float: at most 2^-24 relative.
    for (int n = 0; n < 2000; ++n)
        ASSERT_NEAR(out[n], std::pow(0.99609375, n), (n + 1) * 6e-8 * std::pow(0.99609375, n)) << n;
    for (std::uint32_t line = 0; line < 8; ++line)
        for (int i = 0; i < 1700; ++i) ASSERT_EQ(synthWorkspace.delayLines[line].samples[i], 0.0f);
}

TEST_F(Delay, LengthZeroDelaysByOneSample) {
    const auto out = respond({128, 0, 0, 0, 0, 1}, {1.0, 0.0, 0.0});
    const auto expected = dcBlocked({0.0, 1.0, 0.0});
    EXPECT_EQ(out, expected);
}

TEST_F(Delay, DampingFiltersOnlyTheFeedback) {
    // With damp 0.5 the echo is summed raw, but what goes back into the line
    // has passed the low-pass: 0.5, then its tail 0.25, 0.125.
    std::vector<double> input(1200, 0.0);
    input[0] = 1.0;
    respond({128, 0, 128, 64, 1, 1}, input);
    const DelayLine& line = synthWorkspace.delayLines[0];
    EXPECT_EQ(line.samples[0], 0.5f);  // written at sample 1116: feedback 1 * lp 0.5
    EXPECT_EQ(line.samples[1], 0.25f);
    EXPECT_EQ(line.samples[2], 0.125f);
}

TEST_F(Delay, UnitsTakeConsecutiveLinesEverySample) {
    voice().note = 0;  // the delay never looks at the note
    for (int n = 0; n < 3; ++n) {
        setStack({1.0});
        runProgram({0x05, 0x04, 0x00}, {128, 0, 0, 0, 1, 2, 128, 0, 0, 0, 3, 3});
        EXPECT_EQ(synthWorkspace.delayCursor, synthWorkspace.delayLines + 5);
    }
    for (std::uint32_t line = 0; line < 5; ++line) EXPECT_EQ(synthWorkspace.delayLines[line].position, 3) << line;
    EXPECT_EQ(synthWorkspace.delayLines[5].position, 0);
    // The first unit fed lines 0 and 1; the second got the first unit's output.
    EXPECT_EQ(synthWorkspace.delayLines[0].samples[0], 1.0f);
    EXPECT_EQ(synthWorkspace.delayLines[2].samples[0], 0.0f);
}
