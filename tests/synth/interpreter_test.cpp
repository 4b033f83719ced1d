// The interpreter's contract: loadParams, the opcode, parameter and delay
// cursors, one workspace per unit, and the compile-time checks of the tables.
#include <array>

#include "song/checks.h"
#include "unit_fixture.h"

using Interpreter = UnitFixture;

// Each byte is divided by 128 (255 gives 1.9921875, 1 gives 0.0078125). The cursor moves by the
// count, and the raw last byte is returned.
TEST_F(Interpreter, LoadParamsScalesBytesAndReturnsTheLastRaw) {
    const std::uint8_t bytes[] = {255, 0, 64, 128, 1};
    paramCursor = bytes;
    EXPECT_EQ(loadParams(5), 1u);
    EXPECT_EQ(paramCursor, bytes + 5);
    const float expected[] = {1.9921875f, 0.0f, 0.5f, 1.0f, 0.0078125f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(synthWorkspace.paramScratch[i], expected[i]) << i;
}

// Opcode 0x00 ends the program at once. The opcode cursor stops just past it, the parameter cursor
// does not move, and the 0x0B after it is never run.
TEST_F(Interpreter, EmptyProgramRunsNothingAndTheNextBeginsAfterIt) {
    setStack({0.25});
    runProgram({0x00, 0x0B, 0x00}, {0x77});
    EXPECT_EQ(opcodeCursor, program.data() + 1);
    EXPECT_EQ(paramCursor, params.data());
    EXPECT_EQ(stack(), std::vector<double>{0.25});
}

// NoOp takes workspace 0 and the envelope takes workspace 1. Parameters used are the envelope's
// five bytes plus one for the Pop, so 0xEE stays unread and the cursor ends at +6.
TEST_F(Interpreter, EveryUnitTakesTheNextWorkspaceEvenWithoutParameters) {
    voice().note = 30;
    // NoOp, pan-free envelope (attack 0 reaches 1 at once), pop.
    runProgram({0x0B, 0x01, 0x06, 0x00}, {0, 0, 0, 0, 128, code(StackOp::Pop), 0xEE});
    EXPECT_EQ(word(0, envelopeStateWord), 0u);
    EXPECT_EQ(word(1, envelopeStateWord), std::uint32_t(envelopeDecay));
    EXPECT_EQ(wordAsFloat(1, envelopeLevelWord), 1.0f);
    EXPECT_EQ(opcodeCursor, program.data() + 4);
    EXPECT_EQ(paramCursor, params.data() + 6);
    EXPECT_TRUE(stack().empty());

    // A pan unit also takes one: push note, pan, envelope, then clear the stack.
    resetSynth(1);
    voice().note = 30;
    // The stack op, pan and envelope take workspaces 0, 1 and 2, so the envelope's state lands in
    // workspace 2. Three pops empty the stack after the note, the pan and the envelope have run.
    runProgram({0x06, 0x08, 0x01, 0x06, 0x06, 0x06, 0x00}, {code(StackOp::PushNote), 0, 0, 0, 0, 128, code(StackOp::Pop), code(StackOp::Pop), code(StackOp::Pop)});
    EXPECT_EQ(word(2, envelopeStateWord), std::uint32_t(envelopeDecay));
    EXPECT_EQ(word(1, envelopeStateWord), 0u);
    EXPECT_TRUE(stack().empty());
}

TEST_F(Interpreter, OpcodesFourAndFiveAreTheSameDelayUnit) {
    // Each run resets the synth, so both opcodes start from empty delay lines and the same
    // cursors, and 2,400 samples of impulse response are compared sample by sample.
    auto impulseResponse = [this](std::uint8_t opcode) {
        resetSynth(8);
        std::vector<double> out;
        for (int n = 0; n < 2400; ++n) {
            setStack({n == 0 ? 1.0 : 0.0});
            runProgram({opcode, 0x00}, {0x50, 0x20, 0x49, 0x40, 1, 2});
            out.push_back(pop());
        }
        return out;
    };
    EXPECT_EQ(impulseResponse(4), impulseResponse(5));
}

// ---- The compile-time checks reject tables that break a limit --------------
//
// Each assertion breaks one limit in an otherwise sound table; the song's own
// tables are asserted where the renderer compiles.

namespace {

// Fixed-size arrays filled by unit(), with byte counts. view() trims the programs and parameters
// to what was written, so the checks see only those bytes.
struct Tables {
    std::array<std::uint8_t, 32> patterns{};
    std::array<std::uint8_t, orderLength * instrumentCount> order{};
    std::array<std::uint8_t, 80> programs{};
    std::size_t programBytes = 0;
    std::array<std::uint8_t, 512> parameters{};
    std::size_t parameterBytes = 0;

    constexpr SongTables view() const {
        return {patterns, order, std::span(programs).first(programBytes),
                std::span(parameters).first(parameterBytes), delayLengthTable};
    }
    // Appends one unit: its opcode to the programs, and its parameter bytes to the parameter
    // stream.
    constexpr void unit(std::uint8_t opcode, std::initializer_list<std::uint8_t> bytes) {
        programs[programBytes++] = opcode;
        for (std::uint8_t b : bytes) parameters[parameterBytes++] = b;
    }
};

constexpr std::initializer_list<std::uint8_t> envelopeBytes = {0, 0, 0, 0, 0};

// The instrument program is the units addUnits adds, then pan and output; the
// global program accumulates and outputs.
template <typename AddUnits>
constexpr Tables build(AddUnits addUnits) {
    // Two programs result: the instrument's, closed by pan, output and end, then the global one of
    // accumulate, output and end.
    Tables t;
    t.patterns[0] = 2;
    addUnits(t);
    t.unit(panOpcode, {});
    t.unit(outputOpcode, {0x00, 0x80});
    t.unit(endOpcode, {});
    t.unit(accumulateOpcode, {0x08});
    t.unit(outputOpcode, {0x40, 0x00});
    t.unit(endOpcode, {});
    return t;
}

// An instrument of one unit, the envelope by default.
constexpr Tables make(std::uint8_t opcode = envelopeOpcode,
                      std::initializer_list<std::uint8_t> bytes = envelopeBytes) {
    return build([&](Tables& t) { t.unit(opcode, bytes); });
}

// True only when every check passes, so each negative assertion below shows that exactly one
// change trips its own check.
constexpr bool keepsEveryLimit(const SongTables& s) {
    return opcodesWithinUnitTable(s) && oneEndedProgramPerVoice(s) && programsFitTheirWorkspaces(s) &&
           stackNeverUnderflows(s) && stackHoldsAtMostEight(s) && stackEmptyAtProgramEnds(s) &&
           parameterStreamMatchesPrograms(s) && storeTargetsWithinVoice(s) && accumulateOffsetsValid(s) &&
           delayUnitsTakeAtLeastOneLine(s) && delayLinesWithinLengthTable(s) && delayLinesWithinArea(s) &&
           oscillatorsHaveOneWaveform(s) && oscillatorShapesRegular(s) && patternTableWholePatterns(s) &&
           orderListOneTrackPerInstrument(s) && orderListNamesExistingPatterns(s);
}

// Starts from the default one-envelope tables, so each change breaks a table that otherwise keeps
// every limit.
template <typename Change>
constexpr Tables changed(Change change) {
    Tables t = make();
    change(t);
    return t;
}

static_assert(keepsEveryLimit(make().view()));
static_assert(delayLinesTaken(songTables) == 8);

static_assert(!opcodesWithinUnitTable(make(12, {}).view()));
// Dropping the last opcode removes the global program's end; the assertion after it adds a third
// end instead.
static_assert(!oneEndedProgramPerVoice(changed([](Tables& t) { --t.programBytes; }).view()));
static_assert(!oneEndedProgramPerVoice(changed([](Tables& t) { t.unit(endOpcode, {}); }).view()));

// 64 units fit a program, 65 do not.
constexpr Tables withNoOps(int count) {
    return build([&](Tables& t) {
        t.unit(envelopeOpcode, envelopeBytes);
        for (int i = 0; i < count; ++i) t.unit(noOpOpcode, {});
    });
}
// Envelope, 61 NoOps, pan and output make 64 units, with end not counted; 62 NoOps make 65.
static_assert(keepsEveryLimit(withNoOps(61).view()));
static_assert(!programsFitTheirWorkspaces(withNoOps(62).view()));

// The stack, with StackOpUnit codes and the StoreUnit's pop bit taken from
// the parameter bytes.
static_assert(keepsEveryLimit(make(stackOpOpcode, {code(StackOp::PushNote)}).view()));
static_assert(!stackNeverUnderflows(make(stackOpOpcode, {code(StackOp::Pop)}).view()));
static_assert(!stackNeverUnderflows(make(noOpOpcode, {}).view()));
static_assert(!stackHoldsAtMostEight(changed([](Tables& t) {
    // Dropping the end reopens the global program after its output.
    --t.programBytes;  // five accumulates after the global output: 10 values
    for (int i = 0; i < 5; ++i) t.unit(accumulateOpcode, {0x00});
    for (int i = 0; i < 4; ++i) t.unit(stackOpOpcode, {code(StackOp::StereoAddPop)});
    t.unit(outputOpcode, {0x40, 0x00});
    t.unit(endOpcode, {});
}).view()));
// Opcode index 2 is the instrument's output, right after envelope and pan. As a NoOp it leaves the
// panned values on the stack at the end.
static_assert(!stackEmptyAtProgramEnds(changed([](Tables& t) { t.programs[2] = noOpOpcode; }).view()));

static_assert(!parameterStreamMatchesPrograms(changed([](Tables& t) { --t.parameterBytes; }).view()));
static_assert(!parameterStreamMatchesPrograms(changed([](Tables& t) { ++t.parameterBytes; }).view()));

constexpr Tables withStore(std::uint8_t low, std::uint8_t high) {
    return build([&](Tables& t) {
        t.unit(envelopeOpcode, envelopeBytes);
        t.unit(storeOpcode, {0x40, low, high});
    });
}
// The target word is the low byte plus the high byte's low two bits: 0x03 and 0xFF give 1,023,
// while 0x04 and 0x00 give 1,024.
static_assert(keepsEveryLimit(withStore(0xFF, 0x03 | 0x40).view()));  // word 1,023, add bit
static_assert(!storeTargetsWithinVoice(withStore(0x00, 0x04).view()));  // word 1,024
static_assert(!stackNeverUnderflows(withStore(0x52, 0x80).view()));     // pop bit: nothing left to pan

// Parameter byte 7 is the accumulate's offset, after the envelope's five bytes and the output's
// two. The default is 8; 2 fails and 4 passes.
static_assert(!accumulateOffsetsValid(changed([](Tables& t) { t.parameters[7] = 2; }).view()));
static_assert(keepsEveryLimit(changed([](Tables& t) { t.parameters[7] = 4; }).view()));

constexpr Tables withDelay(std::uint8_t first, std::uint8_t count) {
    return build([&](Tables& t) {
        t.unit(envelopeOpcode, envelopeBytes);
        t.unit(delayOpcodeAlias, {64, 64, 64, 64, first, count});
    });
}
// Nine plus eight lines end at the 17th entry, while 16 plus 2 reach past it.
static_assert(keepsEveryLimit(withDelay(9, 8).view()));
static_assert(!delayLinesWithinLengthTable(withDelay(16, 2).view()));
static_assert(!delayUnitsTakeAtLeastOneLine(withDelay(3, 0).view()));

// 61 units of all 17 lines in the instrument program and
// 2 more in the global one take 1,065 lines; the area holds 1,064.
constexpr Tables tooManyLines() {
    Tables t;
    t.patterns[0] = 2;
    t.unit(envelopeOpcode, envelopeBytes);
    for (int i = 0; i < 61; ++i) t.unit(delayOpcode, {64, 64, 64, 64, 0, 17});
    t.unit(panOpcode, {});
    t.unit(outputOpcode, {0x00, 0x80});
    t.unit(endOpcode, {});
    t.unit(accumulateOpcode, {0x08});
    t.unit(delayOpcode, {64, 64, 64, 64, 0, 17});
    t.unit(delayOpcode, {64, 64, 64, 64, 0, 11});
    t.unit(outputOpcode, {0x40, 0x00});
    t.unit(endOpcode, {});
    return t;
}
// 61 times 17 is 1,037, and the global program's 17 and 11 bring it to 1,065.
static_assert(delayLinesTaken(tooManyLines().view()) == 1065);
static_assert(!delayLinesWithinArea(tooManyLines().view()));
static_assert(delayLinesWithinLengthTable(tooManyLines().view()));

static_assert(!oscillatorsHaveOneWaveform(make(oscillatorOpcode, {64, 64, 0, 64, 64, 64, 0x03}).view()));
static_assert(!oscillatorsHaveOneWaveform(make(oscillatorOpcode, {64, 64, 0, 64, 64, 64, 0x10}).view()));
// A fifth byte of 128 or 0 fails, and 127 passes, with flags 0x18 in the last byte.
static_assert(!oscillatorShapesRegular(make(oscillatorOpcode, {64, 64, 0, 64, 128, 64, 0x01}).view()));
static_assert(!oscillatorShapesRegular(make(oscillatorOpcode, {64, 64, 0, 64, 0, 64, 0x01}).view()));
static_assert(keepsEveryLimit(make(oscillatorOpcode, {64, 64, 0, 64, 127, 64, 0x18}).view()));

static_assert(!orderListNamesExistingPatterns(changed([](Tables& t) { t.order[67] = 2; }).view()));
// A constexpr object at namespace scope, so the spans view() returns still point at live storage
// when the lambda below trims them during constant evaluation.
constexpr Tables partPattern = make();
static_assert(!patternTableWholePatterns([] {
    SongTables s = partPattern.view();
    // Twenty bytes of pattern table fail the whole-patterns check.
    s.patterns = s.patterns.first(20);
    return s;
}()));

}  // namespace
