// The routing units: stack operations by code, the store unit's target word
// and flags, pan, output slots and the accumulation over instrument voices.
#include <algorithm>

#include "unit_fixture.h"

using Routing = UnitFixture;

// Each case sets voice 0 to note 48, loads the stack and checks that the unit reads exactly one
// byte. The raw codes 0, 10, 128 and 255 all multiply the top pair into the pair beneath, element
// by element, and drop the top pair: for {3, 2, 10, 20, 99} that is 3 * 10 = 30 and 2 * 20 = 40.
TEST_F(Routing, StackOpCodes) {
    const struct { std::uint8_t code; std::vector<double> before, after; } cases[] = {
        {code(StackOp::Pop), {7, 8}, {8}},
        {code(StackOp::AddPop), {2, 3}, {5}},
        {code(StackOp::MulPop), {2, 3, 9}, {6, 9}},
        {code(StackOp::Dup), {2, 3}, {2, 2, 3}},
        {code(StackOp::Swap), {2, 3, 9}, {3, 2, 9}},
        {code(StackOp::Add), {2, 3}, {5, 3}},
        {code(StackOp::Mul), {2, 3}, {6, 3}},
        {code(StackOp::StereoAddPop), {1, 2, 10, 20, 99}, {11, 22, 99}},
        {code(StackOp::PushNote), {5}, {0.375, 5}},
        {0, {1, 2, 10, 20}, {10, 40}},
        {10, {1, 2, 10, 20}, {10, 40}},
        {128, {3, 2, 10, 20, 99}, {30, 40, 99}},
        {255, {1, 2, 10, 20}, {10, 40}},
    };
    // PushNote pushes the note over 128: 48 / 128 = 0.375.
    for (const auto& c : cases) {
        voice().note = 48;
        setStack(c.before);
        EXPECT_EQ(runUnit(StackOpUnit, {c.code}), 1u);
        EXPECT_EQ(stack(), c.after) << int(c.code);
    }
}

// The stack is not reset between the two runs, so the second value lands on top of the first.
TEST_F(Routing, PushNoteInTheGlobalVoiceAndASilentOne) {
    globalVoice().note = instrumentCount;
    runUnit(StackOpUnit, {code(StackOp::PushNote)}, globalVoice());
    EXPECT_EQ(stack(), std::vector<double>{0.0078125});
    // A silent voice, note 0, pushes 0.
    voice().note = 0;
    runUnit(StackOpUnit, {code(StackOp::PushNote)});
    EXPECT_EQ(stack(), (std::vector<double>{0.0, 0.0078125}));
}

// Target 0x0052 is word 2 of workspace 5 (the song's noise pitch input).
TEST_F(Routing, StoreWritesScaledTopIntoTheTargetWord) {
    // The amount byte gives a factor of (byte - 64) / 64, so 64 gives 0, 70 gives 0.09375 and 255
    // gives 2.984375. Low and high bytes hold the word index 0x52 = 5 * 16 + 2. High bit 0x40 adds
    // to the word instead of overwriting it, and 0x80 pops the top.
    const struct {
        std::uint8_t amount, low, high;
        double top;
        float before, after;
        bool popped;
    } cases[] = {
        {64, 0x52, 0x00, 0.8, 0.3f, 0.0f, false},             // factor 0 overwrites with 0
        {64, 0x52, 0x40, 0.8, 0.3f, 0.3f, false},             // factor 0 added: unchanged
        {70, 0x52, 0x00, 1.0, 0.3f, 0.09375f, false},         // byte 70: factor 0.09375
        {128, 0x52, 0xC0, 0.5, 0.25f, 0.75f, true},           // add and pop
        {0, 0x52, 0x80, 0.5, 0.25f, -0.5f, true},             // factor -1, pop
        {255, 0x52, 0x00, 1.0, 0.0f, 2.984375f, false},
    };
    // Each case resets the target word and the stack, so no case depends on the one before.
    for (const auto& c : cases) {
        setWordFloat(word(5, 2), c.before);
        setStack({c.top, 4.0});
        EXPECT_EQ(runUnit(StoreUnit, {c.amount, c.low, c.high}), 3u);
        EXPECT_EQ(wordAsFloat(5, 2), c.after) << int(c.amount) << " " << int(c.high);
        EXPECT_EQ(stack(), (c.popped ? std::vector<double>{4.0} : std::vector<double>{c.top, 4.0}));
    }
}

// Index 0x3FF = 1,023 = 63 * 16 + 15. The stack is not popped, so the second store scales the same
// 1.0 by (96 - 64) / 64 = 0.5.
TEST_F(Routing, StoreReachesAnyWordOfItsOwnVoice) {
    setStack({1.0});
    runUnit(StoreUnit, {128, 0xFF, 0x03});  // word 1,023: workspace 63, word 15
    EXPECT_EQ(wordAsFloat(63, 15), 1.0f);
    runUnit(StoreUnit, {96, 0x01, 0x00});  // an envelope's level
    EXPECT_EQ(wordAsFloat(0, envelopeLevelWord), 0.5f);
    // The store writes into the current voice only; the global voice's word stays 0.
    EXPECT_EQ(globalVoice().workspaces[1], 0u);
}

// Index 0x65 = 6 * 16 + 5. The product is formed in double and rounded to float once, when it is
// stored.
TEST_F(Routing, StoreRoundsToAFloat) {
    setStack({0.1});
    runUnit(StoreUnit, {70, 0x65, 0x00});
    EXPECT_EQ(wordAsFloat(6, 5), static_cast<float>(0.09375 * 0.1));
}

// Pan reads no bytes; -0.8 becomes the pair -0.4, -0.4.
TEST_F(Routing, PanSplitsIntoAnEqualHalfPair) {
    setStack({-0.8, 3.0});
    EXPECT_EQ(runUnit(PanUnit, {}), 0u);
    EXPECT_EQ(stack(), (std::vector<double>{-0.4, -0.4, 3.0}));
}

// A gain byte scales by byte / 128. The second byte scales slots 0 and 1, the first scales slots 2
// and 3, and the top value goes to the even slot of each pair.
TEST_F(Routing, OutputWritesTopToEvenSlotsAndPopsThePair) {
    const struct { std::uint8_t gain23, gain01; float slots[4]; } cases[] = {
        {0, 128, {0.25f, -0.5f, 0.0f, 0.0f}},
        {64, 0, {0.0f, 0.0f, 0.125f, -0.25f}},
        {255, 1, {0.25f / 128, -0.5f / 128, 0.25f * 1.9921875f, -0.5f * 1.9921875f}},
    };
    for (const auto& c : cases) {
        setStack({0.25, -0.5, 9.0});
        EXPECT_EQ(runUnit(OutputUnit, {c.gain23, c.gain01}), 2u);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(voice().outputSlots[s], c.slots[s]) << s;
        EXPECT_EQ(stack(), std::vector<double>{9.0});
    }
}

// Run on the global voice, the unit pushes voice 0's slots unchanged, so the global voice's own
// 100s never enter the sum. Offset 8 reads slots 0 and 1, offset 4 reads slots 1 and 2, and offset
// 0 reads slots 2 and 3.
TEST_F(Routing, AccumulatePushesTheInstrumentSlotPairLowerSlotOnTop) {
    const float slots[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    std::copy(slots, slots + 4, voice().outputSlots);
    std::fill(globalVoice().outputSlots, globalVoice().outputSlots + 4, 100.0f);  // never summed
    const struct { std::uint8_t offset; std::vector<double> pushed; } cases[] = {
        {8, {1.0, 2.0}}, {4, {2.0, 3.0}}, {0, {3.0, 4.0}}};
    for (const auto& c : cases) {
        setStack({});
        EXPECT_EQ(runUnit(AccumulateUnit, {c.offset}, globalVoice()), 1u);
        EXPECT_EQ(stack(), c.pushed) << int(c.offset);
    }
}
