// The whole song, rendered once for all tests of this program: its length,
// its channels and range, where the instrument voice falls silent and sounds
// again, what the interpreter leaves behind on every sample, and its
// fingerprint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render_parts.h"
#include "song/tables.h"
#include "song_hash.h"
#include "units.h"

using namespace timing;

using namespace synth;

namespace {

constexpr std::uint32_t guardFloats = 64;
constexpr float guardValue = 7.0f;

struct RowEnd {
    std::int32_t note;
    std::uint32_t envelopeState;
};

struct Cursors {
    const std::uint8_t* opcode;
    const std::uint8_t* param;
    const DelayLine* delay;
    std::uint32_t stackDepth;
};

class Song : public ::testing::Test {
protected:
    // The song as the interpreter renders it, row by row, so that the tests
    // see the instrument voice between rows; then again as renderSong renders
    // it, with the programs unrolled.
    static inline std::vector<float> buffer;
    static inline std::vector<RowEnd> rowEnds;
    static inline Cursors cursorsAtEnd;
    static inline std::vector<VoiceBlock> voicesAtEnd;
    static inline std::vector<float> unrolledBuffer;
    static inline std::vector<RowEnd> unrolledRowEnds;

    static void renderRows(std::vector<float>& into, std::vector<RowEnd>& ends,
                           void (*render)(float*, std::uint32_t)) {
        into.assign(soundBufferFloats + guardFloats, guardValue);
        for (std::uint32_t row = 0; row < songRows; ++row) {
            render(into.data(), row);
            const VoiceBlock& voice = synthWorkspace.voices[0];
            ends.push_back({voice.note, voice.workspaces[envelopeStateWord]});
        }
    }

    static void SetUpTestSuite() {
        resetSynth();
        renderRows(buffer, rowEnds, interpretRow);
        cursorsAtEnd = {opcodeCursor, paramCursor, synthWorkspace.delayCursor, signalStack.depth};
        voicesAtEnd.assign(std::begin(synthWorkspace.voices), std::end(synthWorkspace.voices));
        resetSynth();
        renderRows(unrolledBuffer, unrolledRowEnds, renderRow);
    }
    static float left(std::uint32_t frame) { return buffer[2 * frame]; }
    static float right(std::uint32_t frame) { return buffer[2 * frame + 1]; }
};

TEST_F(Song, WritesExactlyItsFramesAndPublishesThem) {
    EXPECT_EQ(framesWritten.load(), songFrames);
    for (std::uint32_t i = soundBufferFloats; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], guardValue) << i;
}

TEST_F(Song, EveryFrameHasEqualChannelsWithinRange) {
    for (std::uint32_t frame = 0; frame < songFrames; ++frame) {
        ASSERT_EQ(std::memcmp(&buffer[2 * frame], &buffer[2 * frame + 1], sizeof(float)), 0) << frame;
        ASSERT_GE(left(frame), -1.0f) << frame;
        ASSERT_LE(left(frame), 1.0f) << frame;
    }
}

TEST_F(Song, VoiceSoundsFromTheFirstRow) {
    EXPECT_EQ(rowEnds[0].note, 17);
    bool heard = false;
    for (std::uint32_t frame = 0; frame < samplesPerRow && !heard; ++frame) heard = left(frame) != 0.0f;
    EXPECT_TRUE(heard);
}

// The release at row 512 finds note 24 in sustain; it ends about 9,070 samples
// later, in row 513, and the voice stays silent until note 24 at row 640.
// The reverberation keeps sounding meanwhile: the frames are not zero at once.
TEST_F(Song, VoiceIsSilentFromRow513UntilRow640) {
    EXPECT_EQ(rowEnds[511].note, 24);
    EXPECT_EQ(rowEnds[511].envelopeState, std::uint32_t(envelopeSustain));
    EXPECT_EQ(rowEnds[512].note, 24);
    EXPECT_EQ(rowEnds[512].envelopeState, std::uint32_t(envelopeRelease));
    for (std::uint32_t row = 513; row < 640; ++row) {
        ASSERT_EQ(rowEnds[row].note, 0) << row;
        ASSERT_EQ(rowEnds[row].envelopeState, std::uint32_t(envelopeFinished)) << row;
    }
    EXPECT_EQ(rowEnds[640].note, 24);
    EXPECT_NE(left(514 * samplesPerRow), 0.0f);  // the tail
}

TEST_F(Song, EndsInTheLastReleaseWithoutFallingSilent) {
    EXPECT_EQ(rowEnds[songRows - 1].note, 48);
    EXPECT_EQ(rowEnds[songRows - 1].envelopeState, std::uint32_t(envelopeRelease));
    EXPECT_NE(left(songFrames - 1), 0.0f);
}

TEST_F(Song, EverySampleConsumesThePrograms) {
    EXPECT_EQ(cursorsAtEnd.opcode, std::end(unitPrograms));
    EXPECT_EQ(cursorsAtEnd.param, std::end(parameterStream));
    EXPECT_EQ(cursorsAtEnd.delay, synthWorkspace.delayLines + 8);
    EXPECT_EQ(cursorsAtEnd.stackDepth, 0u);
    const VoiceBlock& global = voicesAtEnd[instrumentCount];
    EXPECT_EQ(global.outputSlots[0], 0.0f);
    EXPECT_EQ(global.outputSlots[1], 0.0f);
}

TEST_F(Song, MatchesItsFingerprint) {
    EXPECT_EQ(hashFrames(buffer.data(), songFrames), songHash) << std::hex << hashFrames(buffer.data(), songFrames);
}

// renderSong's unrolled programs against the interpreter: the same frames bit
// for bit, the same voice at the end of every row and of the song.
TEST_F(Song, UnrolledProgramsMatchTheInterpreter) {
    ASSERT_EQ(unrolledBuffer.size(), buffer.size());
    for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(std::memcmp(&unrolledBuffer[i], &buffer[i], sizeof(float)), 0) << "float " << i;
    for (std::uint32_t row = 0; row < songRows; ++row) {
        ASSERT_EQ(unrolledRowEnds[row].note, rowEnds[row].note) << row;
        ASSERT_EQ(unrolledRowEnds[row].envelopeState, rowEnds[row].envelopeState) << row;
    }
    EXPECT_EQ(std::memcmp(synthWorkspace.voices, voicesAtEnd.data(), sizeof synthWorkspace.voices), 0);
}

// renderRows, a few rows at a time into a piece of the caller's (the web
// page's way): the song's frames, from the piece's first float, and nothing
// written past the rows asked for. Three rows do not divide the song: the last
// piece is two.
TEST_F(Song, RenderRowsInPiecesMatchesTheSong) {
    constexpr std::uint32_t pieceRows = 3;
    std::vector<float> piece(2 * rowFrames * pieceRows + guardFloats);
    resetSynth();
    for (std::uint32_t row = 0; row < songRows; row += pieceRows) {
        const std::uint32_t rows = std::min(pieceRows, songRows - row);
        const std::size_t floats = 2 * std::size_t{rowFrames} * rows;
        std::fill(piece.begin(), piece.end(), guardValue);
        synth::renderRows(piece.data(), row, rows);
        ASSERT_EQ(std::memcmp(piece.data(), &unrolledBuffer[2 * std::size_t{rowFrames} * row], floats * sizeof(float)), 0)
            << "row " << row;
        ASSERT_EQ(piece[floats], guardValue) << "row " << row;
    }
    EXPECT_EQ(framesWritten.load(), songFrames);
}

}  // namespace
