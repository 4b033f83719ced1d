// The sequencer's pieces: note codes, the song's note fetch, the end-of-note
// rule, the output clamp, and the reader side of the SoundBuffer.
#include <algorithm>
#include <cmath>
#include <limits>

#include "unit_fixture.h"

using namespace timing;

using Sequencer = UnitFixture;

// Both NaN signs map to +1, while the infinities keep their sign.
TEST(Clamp, LimitsToPlusMinusOneAndNotANumberToOne) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct { float x, y; } cases[] = {
        {1.5f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {-3.0f, -1.0f}, {0.25f, 0.25f}, {-0.999f, -0.999f},
        {0.0f, 0.0f}, {inf, 1.0f}, {-inf, -1.0f}, {std::nanf(""), 1.0f}, {-std::nanf(""), 1.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(clamp(c.x), c.y) << c.x;
}

// A voice in mid-note: note 30, one release, dirty workspaces and slots.
TEST_F(Sequencer, NoteCodes) {
    // Code 1 holds and changes nothing. Codes 0 and 128 to 255 count one more release and keep the
    // note. Codes 2 to 127 become the note, reset the release count and clear the workspaces.
    const struct { std::uint8_t code; std::int32_t note; std::uint32_t releases; bool cleared; } cases[] = {
        {1, 30, 1, false},                                      // hold
        {0, 30, 2, false}, {128, 30, 2, false}, {200, 30, 2, false}, {255, 30, 2, false},  // releases
        {2, 2, 0, true}, {48, 48, 0, true}, {127, 127, 0, true},  // new notes
    };
    for (const auto& c : cases) {
        VoiceBlock& v = voice();
        v.note = 30;
        v.releaseCount = 1;
        std::fill(std::begin(v.workspaces), std::end(v.workspaces), 0xABCDu);
        std::fill(std::begin(v.outputSlots), std::end(v.outputSlots), 0.5f);
        applyNoteCode(v, c.code);
        EXPECT_EQ(v.note, c.note) << int(c.code);
        EXPECT_EQ(v.releaseCount, c.releases) << int(c.code);
        const bool cleared = std::all_of(std::begin(v.workspaces), std::end(v.workspaces),
                                         [](std::uint32_t w) { return w == 0; });
        const bool untouched = std::all_of(std::begin(v.workspaces), std::end(v.workspaces),
                                           [](std::uint32_t w) { return w == 0xABCDu; });
        EXPECT_TRUE(c.cleared ? cleared : untouched) << int(c.code);
        // No note code touches the output slots.
        EXPECT_EQ(v.outputSlots[3], 0.5f);
    }
}

// After the reset voice 0 is silent. Releases are still counted on it, and only a new note sets
// the count back to 0.
TEST_F(Sequencer, ReleasesCountUpAndReachASilentVoiceOnly) {
    applyNoteCode(voice(), 1);
    EXPECT_EQ(voice().note, 0);  // a hold leaves a fresh voice silent
    applyNoteCode(voice(), 0);
    applyNoteCode(voice(), 0);
    EXPECT_EQ(voice().note, 0);
    EXPECT_EQ(voice().releaseCount, 2u);
    applyNoteCode(voice(), 24);
    EXPECT_EQ(voice().releaseCount, 0u);
}

// The new note clears the workspaces, so the envelope forgets its 0.5 level. It starts its attack
// again from zero, and its first output is 1/4096.
TEST_F(Sequencer, NewNoteDuringAReleaseStartsAFreshAttack) {
    voice().note = 30;
    voice().releaseCount = 1;
    word(0, envelopeStateWord) = envelopeRelease;
    setWordFloat(word(0, envelopeLevelWord), 0.5f);
    applyNoteCode(voice(), 36);
    EXPECT_EQ(runAndPop(EnvelopeUnit, {64, 0, 128, 0, 128}), 1.0 / 4096);
    EXPECT_EQ(word(0, envelopeStateWord), std::uint32_t(envelopeAttack));
}

// resetSynth(0) before each fetch means every row is read into a fresh voice. A release or hold
// row such as 512 or 1086 therefore finds note 0, and only the release rows count one release.
TEST_F(Sequencer, FetchNoteReadsTheSongsTrack) {
    const struct { std::uint32_t row; std::int32_t note; std::uint32_t releases; } cases[] = {
        {0, 17, 0}, {1, 0, 0}, {192, 48, 0}, {256, 50, 0}, {504, 36, 0}, {505, 24, 0},
        {512, 0, 1}, {640, 24, 0}, {832, 48, 0}, {1086, 0, 0}, {1087, 0, 1},
    };
    for (const auto& c : cases) {
        resetSynth(0);
        fetchNote(0, voice(), c.row);
        EXPECT_EQ(voice().note, c.note) << c.row;
        EXPECT_EQ(voice().releaseCount, c.releases) << c.row;
    }
}

// Envelope only; runVoice applies the end-of-note rule after the program.
TEST_F(Sequencer, EndOfNoteRuleSilencesAFinishedVoice) {
    // A release count of 1 drives the envelope into release within this sample. The 0x104 case
    // uses a count of 0, so only the state word, compared on its low 8 bits, silences the voice.
    const struct { std::uint32_t state; float level; std::int32_t noteAfter; } cases[] = {
        {envelopeRelease, 0.25f, 0},      // release step 1: finished in this sample
        {envelopeRelease, 1.5f, 30},      // still releasing
        {envelopeSustain, 0.25f, 0},      // the release count moves it to release first
        {0x104, 0.25f, 0},                // only the low 8 bits are compared
    };
    for (const auto& c : cases) {
        resetSynth(0);
        voice().note = 30;
        voice().releaseCount = c.state == 0x104 ? 0 : 1;
        word(0, envelopeStateWord) = c.state;
        setWordFloat(word(0, envelopeLevelWord), c.level);
        program = {0x01, 0x06, 0x00};
        params = {0, 0, 0, 0, 128, code(StackOp::Pop)};
        opcodeCursor = program.data();
        paramCursor = params.data();
        runVoice(voice());
        EXPECT_EQ(voice().note, c.noteAfter) << c.state << " " << c.level;
        // Every opcode byte of the program is consumed, including the last one.
        EXPECT_EQ(opcodeCursor, program.data() + 3);
    }
}

// The buffer holds 1 to 16, so frame f holds 2f + 1 and 2f + 2. With 3 frames written, a copy of 4
// frames from frame 1 gets frames 1 and 2 and zeros for the rest, and returns 2.
TEST_F(Sequencer, CopyWrittenFramesZeroesWhatIsNotWrittenYet) {
    static float buffer[2 * 8];
    for (int i = 0; i < 16; ++i) buffer[i] = static_cast<float>(i + 1);
    framesWritten.store(3);
    float out[2 * 4];
    EXPECT_EQ(copyWrittenFrames(buffer, 1, 4, out), 2u);
    const float expected[] = {3, 4, 5, 6, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(out, out + 8, expected));
    std::fill(out, out + 8, 9.0f);
    // A start at or past the written count copies nothing, yet still zeroes every requested float.
    EXPECT_EQ(copyWrittenFrames(buffer, 5, 2, out), 0u);
    EXPECT_TRUE(std::all_of(out, out + 4, [](float v) { return v == 0.0f; }));
    EXPECT_EQ(copyWrittenFrames(buffer, songFrames - 1, 4, out), 0u);
    EXPECT_TRUE(std::all_of(out, out + 8, [](float v) { return v == 0.0f; }));
}
