// Start-up and the frame loop against the fake platform layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fake_platform.h"
#include "piece.h"
#include "scene_shader.h"
#include "synth.h"
#include "timing.h"

using namespace timing;

namespace {

// The name opens every stderr line, as in "tarnwick-720: no OpenGL context (test)", and titles the
// window; the size is the display mode asked for and the full size drawn.
const PieceBuild build720{"tarnwick-720", 1280, 720};
// All options off: full screen, drawn on the scale's ladder, with the position predicted rather
// than read.
const PieceOptions fullScreen{};
// Options of these fields, the others off.
PieceOptions options(bool window, bool exact, bool stats) {
    PieceOptions chosen{};
    chosen.window = window;
    chosen.exact = exact;
    chosen.stats = stats;
    return chosen;
}

// Full screen with --exact: drawn at the build's size throughout, at the position read.
const PieceOptions exact = options(false, true, false);

// runPiece's return is the exit status: 0 for every way the loop ends, 1 when the platform lacks
// something fatal.
int run(const PieceBuild& build = build720, const PieceOptions& options = fullScreen) {
    return runPiece(build, options);
}

// The fake's calls up to, but not including, the first one of that name, or all of them if it
// never comes. Given "removeMessage", which opens each frame, this yields the start-up calls.
std::vector<std::string> callsBefore(const char* first) {
    std::vector<std::string> calls;
    for (const std::string& call : fake.calls) {
        if (call == first) break;
        calls.push_back(call);
    }
    return calls;
}

class Piece : public ::testing::Test {
protected:
    // The fake is one global that runPiece talks to, so each test starts from a new one; tests
    // looping over cases renew it for each case as well.
    void SetUp() override { fake = FakePlatform{}; }
};

TEST_F(Piece, StartsUpInOrderOnTheSongAndTheSceneShader) {
    // Escape is seen after the first frame, so the run ends after one frame.
    fake.escapeAtFrame = 1;
    ASSERT_EQ(run(), 0);
    // The shader is built before the song's thread starts and the audio plays, so a context that
    // cannot build it stops the piece before any sound.
    const std::vector<std::string> expected{
        "openDisplay",
        "setDisplayMode 1280x720",
        "hidePointer",
        "openWindow tarnwick-720 1280x720 full screen",
        "glCreateShaderProgramv 35632 1",  // GL_FRAGMENT_SHADER, one text
        "startThread",
        "playAudio",
    };
    EXPECT_EQ(callsBefore("removeMessage"), expected);
    EXPECT_EQ(fake.shaderText, sceneShaderText);
    // The thread renders the song into soundBuffer while the audio plays that same buffer,
    // songFrames long, through copyWrittenFrames.
    EXPECT_EQ(fake.threadRoutine, reinterpret_cast<const void*>(synth::renderSong));
    EXPECT_EQ(fake.threadArgument, synth::soundBuffer);
    EXPECT_EQ(fake.audioBuffer, synth::soundBuffer);
    EXPECT_EQ(fake.audioFrames, songFrames);
    EXPECT_EQ(fake.audioReader, reinterpret_cast<const void*>(synth::copyWrittenFrames));
}

TEST_F(Piece, InAWindowLeavesTheDisplayModeAlone) {
    fake.escapeAtFrame = 1;
    // A window asks for no setDisplayMode; the rest of start-up is unchanged.
    ASSERT_EQ(run(build720, options(true, false, false)), 0);
    const std::vector<std::string> expected{
        "openDisplay", "hidePointer", "openWindow tarnwick-720 1280x720 window",
        "glCreateShaderProgramv 35632 1", "startThread", "playAudio",
    };
    EXPECT_EQ(callsBefore("removeMessage"), expected);
}

TEST_F(Piece, DrawsEachFrameInOrderFromThatFramesPosition) {
    // framesPlayed gives these positions in turn, one per frame. With --exact the second frame
    // draws 44100, which is T 0.5 in the uniform.
    fake.positions = {0, 44100};
    fake.escapeAtFrame = 2;
    ASSERT_EQ(run(build720, exact), 0);
    // Escape ends the loop after the second frame: nothing is asked after it.
    const std::vector<std::string> secondFrame(fake.calls.end() - 8, fake.calls.end());
    const std::vector<std::string> expected{
        "removeMessage", "glUseProgram 7", "framesPlayed", "glUniform1f 0 0.5", "glUniform2f 1 1280 720",
        "glRects -1 -1 1 1", "present", "escapePressed",
    };
    EXPECT_EQ(secondFrame, expected);
    EXPECT_EQ(fake.frames[0].patternTime, 0.0f);  // no progress yet: T = 0
    EXPECT_EQ(fake.frames[1].program, fakeProgram);
}

// The scene program's entry points are looked up by name at every use, their
// pointers never kept; OpenGL 1.0's come from the table, looked up once.
TEST_F(Piece, LooksUpTheSceneProgramsEntryPointsAtEveryUse) {
    fake.escapeAtFrame = 3;
    ASSERT_EQ(run(), 0);
    const auto lookups = [](const char* name) { return std::count(fake.lookups.begin(), fake.lookups.end(), name); };
    // Each once more at start-up, where the context's check asks for it.
    for (const char* name : {"glUseProgram", "glUniform1f", "glUniform2f"}) EXPECT_EQ(lookups(name), 3 + 1) << name;
    // glCreateShaderProgramv is used once, to build the scene shader.
    EXPECT_EQ(lookups("glCreateShaderProgramv"), 1 + 1);
    EXPECT_EQ(lookups("glRects"), 1 + 1);
    // glViewport's single lookup shows that the start-up check does not ask for it.
    EXPECT_EQ(lookups("glViewport"), 1);
}

// The resolution uniform, the viewport and the part of the picture shown are
// the size drawn, in every frame: with --exact the build's size; else from
// the bottom of the scale's ladder, where the first frame is drawn, to the
// size the frames allow (the fake's frames take no time: the build's size),
// the change taking effect whole in the frame that made it.
TEST_F(Piece, EachFrameIsDrawnWholeAtTheSizeChosen) {
    struct Case {
        const char* name;
        PieceBuild build;
        PieceOptions options;
        // This is frame 0's size: the build's with --exact, else an eighth of it, as 1920x1080
        // gives 240x135 and 1280x720 gives 160x90.
        int firstWidth, firstHeight;
    };
    const Case cases[] = {
        {"--exact", PieceBuild{"tarnwick-1080", 1920, 1080}, exact, 1920, 1080},
        {"1080", PieceBuild{"tarnwick-1080", 1920, 1080}, fullScreen, 240, 135},
        {"720 in a window", build720, options(true, false, false),
         160, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakePlatform{};
        // 400 frames leave room for the climb, so the last frame is at the build's width.
        fake.escapeAtFrame = 400;
        ASSERT_EQ(run(c.build, c.options), 0);
        ASSERT_EQ(fake.frames.size(), 400u);
        EXPECT_EQ(fake.frames[0].shownWidth, c.firstWidth);
        EXPECT_EQ(fake.frames[0].shownHeight, c.firstHeight);
        EXPECT_EQ(fake.frames.back().shownWidth, c.build.screenWidth);
        int changes = 0;
        for (std::size_t i = 0; i < fake.frames.size(); ++i) {
            const FakeFrame& f = fake.frames[i];
            EXPECT_EQ(f.resolutionX, static_cast<float>(f.shownWidth)) << "frame " << i;
            EXPECT_EQ(f.resolutionY, static_cast<float>(f.shownHeight)) << "frame " << i;
            EXPECT_EQ(f.viewportWidth, f.shownWidth) << "frame " << i;
            EXPECT_EQ(f.viewportHeight, f.shownHeight) << "frame " << i;
            // Counts frames whose width differs from the one before. Without --exact exactly one
            // change is expected: a jump from the bottom straight to full size.
            changes += i > 0 && f.shownWidth != fake.frames[i - 1].shownWidth;
        }
        EXPECT_EQ(changes, c.options.exact ? 0 : 1);
        EXPECT_EQ(pieceFrameStats().scaleChanges, static_cast<std::uint32_t>(changes));
        const std::uint32_t atFull = pieceFrameStats().framesAtLevel[0];
        // Levels 0 and lowestScaleLevel account for all 400 frames, so no frame is drawn at a
        // level in between.
        EXPECT_EQ(atFull + pieceFrameStats().framesAtLevel[lowestScaleLevel], 400u);
        // Frames at the build's width match level 0's count, so level 0 is the full size.
        EXPECT_EQ(std::count_if(fake.frames.begin(), fake.frames.end(),
                                [&](const FakeFrame& f) { return f.shownWidth == c.build.screenWidth; }),
                  atFull);
    }
}

// How the loop ends: the frame that ends it is drawn and shown first.
TEST_F(Piece, EndsAtTheSongsEndOnEscapeOrOnACloseRequest) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> positions;
        // 0 for either means the fake never reports it, and the run ends by the song's end.
        int escapeAt, closeAt;
        std::size_t frames;
        PieceEnd end;
    };
    const Case cases[] = {
        {"song's end reached exactly", {0, 735, songFrames - 1, songFrames, songFrames}, 0, 0, 4, PieceEnd::songEnd},
        {"song's end passed", {0, 1024, songFrames + 1024}, 0, 0, 3, PieceEnd::songEnd},
        {"one frame short of the end", {songFrames - 1, songFrames}, 0, 0, 2, PieceEnd::songEnd},
        {"Escape", {0, 735, 1470, 2205}, 3, 0, 3, PieceEnd::escape},
        {"Escape on the first frame", {0}, 1, 0, 1, PieceEnd::escape},
        {"Escape at the song's end", {0, songFrames}, 2, 0, 2, PieceEnd::escape},
        {"close request", {0, 735, 1470, 2205}, 0, 2, 2, PieceEnd::closeRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakePlatform{};
        fake.positions = c.positions;
        fake.escapeAtFrame = c.escapeAt;
        fake.closeAtFrame = c.closeAt;
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(pieceFrameStats().end, c.end);
        ASSERT_EQ(fake.frames.size(), c.frames);
        EXPECT_EQ(pieceFrameStats().framesDrawn, c.frames);
        const FakeFrame& last = fake.frames.back();
        EXPECT_TRUE(last.rectangleDrawn && last.shown);
        // The ending frame is drawn at the pattern time of the position read for it.
        EXPECT_EQ(last.patternTime, patternTime(c.positions[c.frames - 1]));
    }
}

TEST_F(Piece, PatternTimeIsThePositionOver88200InSinglePrecision) {
    // 88192 * 16 is 1411072. songFrames is the fifth position, so the loop ends there after five
    // frames.
    fake.positions = {0, 1, 88200, 88192 * 16, songFrames};
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(fake.frames.size(), 5u);
    EXPECT_EQ(fake.frames[0].patternTime, 0.0f);
    // Both sides divide in float, so exact equality checks that the piece does the same
    // single-precision division.
    EXPECT_EQ(fake.frames[1].patternTime, 1.0f / 88200.0f);
    EXPECT_EQ(fake.frames[2].patternTime, 1.0f);
    EXPECT_EQ(fake.frames[3].patternTime, 1411072.0f / 88200.0f);  // pattern 16 starts at T = 15.998549
    EXPECT_FLOAT_EQ(fake.frames[4].patternTime, 67.99383f);         // in the last shot
    EXPECT_EQ(fake.frames[4].patternTime, static_cast<float>(songFrames) / 88200.0f);
}

TEST_F(Piece, RemovesOneMessagePerFrame) {
    // One message is removed per frame: 5 leave 4 after the first frame and 2 after the third.
    fake.pendingMessages = 5;
    fake.escapeAtFrame = 3;
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(fake.frames.size(), 3u);
    EXPECT_EQ(fake.frames[0].messagesLeft, 4);
    EXPECT_EQ(fake.frames[2].messagesLeft, 2);
}

// What the platform lacks: a fatal line and exit 1 before the frame loop,
// or a note and the piece plays on.
TEST_F(Piece, ReportsWhatThePlatformLacks) {
    // arrange breaks one thing in a new fake, code is the expected exit status, and threadStarted
    // tells whether the song's thread was started.
    struct Case {
        const char* name;
        void (*arrange)();
        int code;
        const char* line;  // expected on stderr
        bool threadStarted = false;
    };
    // Display, window, OpenGL and shader lacks are fatal before the thread starts. A missing audio
    // device is fatal only with audioFatal, and then after the thread has started. A missing mode
    // or a silent audio device gives a note, and the frame is still drawn.
    const Case cases[] = {
        {"no display", [] { fake.displayMissing = "no display to show the piece on (test)"; }, 1,
         "tarnwick-720: no display to show the piece on (test)\n"},
        {"no window", [] { fake.windowMissing = "no OpenGL context (test)"; }, 1,
         "tarnwick-720: no OpenGL context (test)\n"},
        {"OpenGL 3.3 without separate shader objects", [] { fake.glVersion = "3.3 Mesa"; }, 1,
         "tarnwick-720: the OpenGL context (3.3 Mesa) offers no glCreateShaderProgramv; the piece needs "
         "OpenGL 4.1 or GL_ARB_separate_shader_objects in a compatibility profile\n"},
        {"no glRects", [] { fake.missingProcedure = "glRects"; }, 1,
         "tarnwick-720: the OpenGL context (4.5 (Compatibility Profile) fake) offers no glRects; the piece needs "
         "OpenGL 4.1 or GL_ARB_separate_shader_objects in a compatibility profile\n"},
        // A core profile hands out every entry point all the same.
        {"4.5 core profile", [] {
             fake.glVersion = "4.5 (Core Profile) fake";
             // A profile mask of 1 is the core profile, and the profile is judged before the entry
             // points, so even 3.3 is blamed on the profile rather than on glCreateShaderProgramv.
             fake.glProfileMask = 1;
         }, 1,
         "tarnwick-720: the OpenGL context (4.5 (Core Profile) fake) offers no compatibility profile; the piece "
         "needs OpenGL 4.1 or GL_ARB_separate_shader_objects in a compatibility profile\n"},
        {"3.3 core profile, not blamed on glCreateShaderProgramv", [] {
             fake.glVersion = "3.3 (Core Profile) fake";
             fake.glProfileMask = 1;
         }, 1,
         "tarnwick-720: the OpenGL context (3.3 (Core Profile) fake) offers no compatibility profile; the piece "
         "needs OpenGL 4.1 or GL_ARB_separate_shader_objects in a compatibility profile\n"},
        {"the shader does not build", [] { fake.linkFails = true; }, 1,
         "tarnwick-720: the OpenGL driver could not build the scene shader: 0:12(3): error: no such thing\n"},
        {"no audio device, fatal", [] {
             fake.audioNote = "no audio output (test)";
             fake.audioFatal = true;
         }, 1, "tarnwick-720: no audio output (test)\n", true},
        {"no mode of the build's size", [] { fake.modeNote = "no such mode (test)"; }, 0,
         "tarnwick-720: no such mode (test)\n", true},
        {"no audio device, silent", [] { fake.audioNote = "no audio device (test)"; }, 0,
         "tarnwick-720: no audio device (test)\n", true},
        {"OpenGL 3.1, before profiles", [] {
             fake.glVersion = "3.1 Mesa";
             fake.glProfileMask = 0;
             // A profile mask of 0, as before profiles, with the extension named passes the check.
             fake.glExtensions = "GL_ARB_separate_shader_objects";
         }, 0, "", true},
        {"OpenGL 3.3 with separate shader objects", [] {
             fake.glVersion = "3.3 Mesa";
             // The extension is found anywhere in the space-separated list, not only in first
             // place.
             fake.glExtensions = "GL_ARB_other GL_ARB_separate_shader_objects";
         }, 0, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakePlatform{};
        fake.escapeAtFrame = 1;
        c.arrange();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(), c.code);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        const bool started = std::find(fake.calls.begin(), fake.calls.end(), "startThread") != fake.calls.end();
        EXPECT_EQ(started, c.threadStarted);
        // A run that goes on draws its one frame before Escape; a fatal one draws none.
        EXPECT_EQ(fake.frames.size(), c.code == 0 ? 1u : 0u);
    }
}

TEST_F(Piece, StatsCountFramesStepsAndAClockThatWentBack) {
    // The steps are 700, 800, -100, 600 and songFrames - 2000. The smallest counts only forward
    // steps, and the fall from 1500 to 1400 is frame 4, counting from 1.
    fake.positions = {0, 700, 1500, 1400, 2000, songFrames};
    ASSERT_EQ(run(build720, options(false, false, true)), 0);
    FrameStats stats = pieceFrameStats();
    EXPECT_EQ(stats.framesDrawn, 6u);
    EXPECT_EQ(stats.smallestStep, 600u);
    EXPECT_EQ(stats.largestStep, songFrames - 2000);
    EXPECT_EQ(stats.framesBack, 1u);
    EXPECT_EQ(stats.firstFrameBack, 4u);
    const std::string line = formatFrameStats(build720, stats);
    EXPECT_NE(line.find("tarnwick-720: 6 frames in "), std::string::npos) << line;
    // Six frames are too few to leave the bottom of the ladder, so every frame is at scale 0.125;
    // 5995056 is songFrames - 2000.
    EXPECT_NE(line.find("clock steps 600 to 5995056 frames; the clock went back in 1 frames, the first frame 4; "
                        "ended by the song's end at T 67.99384; drawn at scale 0.125 in 100.0% of frames, never "
                        "changed"),
              std::string::npos)
        << line;
    // The stats are edited to check how a change is written: 2 of 6 frames is 33.3% and 4 of 6 is
    // 66.7%.
    stats.framesAtLevel[0] = 2;
    stats.framesAtLevel[lowestScaleLevel] = 4;
    stats.scaleChanges = 1;
    stats.lastChangeSeconds = 0.25;
    const std::string changed = formatFrameStats(build720, stats);
    EXPECT_NE(changed.find("; drawn at scale 1 in 33.3%, 0.125 in 66.7% of frames, changed once, the last 0.25 s "
                           "after start"),
              std::string::npos)
        << changed;
}

// The position drawn against the one read, on a clock that moves a refresh
// with each present (735 frames): ahead by the frames' drawing and the
// display's latency where predicted, by nothing with --exact and
// --read-position; less the person's audio delay; never back, and never past
// the song's end before the clock gets there.
TEST_F(Piece, DrawsTheFrameHeardWhenItIsShown) {
    // shownAfterMicros is the presentation feedback the fake gives, leadMs is the lead expected at
    // frame 140, and stats is the text expected in the stdout line.
    struct Case {
        const char* name;
        PieceOptions options;
        std::int64_t shownAfterMicros;  // -1: the display never tells
        double leadMs;                  // at the end
        const char* stats;
    };
    // A 10 ms audio delay takes 10 ms off the predicted lead.
    PieceOptions delayed = options(false, false, true);
    delayed.audioDelayMs = 10;
    // With --read-position, a delay of -20 ms draws 20 ms ahead of the position read.
    PieceOptions readDelayed = options(false, false, true);
    readDelayed.readPosition = true;
    readDelayed.audioDelayMs = -20;
    PieceOptions read = options(false, false, true);
    read.readPosition = true;
    const Case cases[] = {
        // Drawn a refresh before the swap returns, shown a refresh after.
        {"learned", options(false, false, true), -1, 2000.0 / 60, "drawn 33.3 ms ahead of the clock read (learned)"},
        {"a compositor's frame later", options(false, false, true), 33333, 3000.0 / 60,
         "drawn 50.0 ms ahead of the clock read (presentation feedback)"},
        {"an audio delay", delayed, -1, 2000.0 / 60 - 10, "drawn 23.3 ms ahead of the clock read (learned)"},
        {"--exact", options(false, true, true), 33333, 0, "; drawn at the position read"},
        {"--read-position", read, 33333, 0, "; drawn at the position read"},
        {"--read-position, the sound early", readDelayed, -1, 20, "; drawn at the position read, 20.0 ms ahead"},
    };
    constexpr int frames = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakePlatform{};
        // Each frame takes exactly one refresh, 16667 µs, matching the 735-frame step of the
        // positions below.
        fake.frameMicros = fake.refreshMicros = 16667;
        fake.shownAfterMicros = c.shownAfterMicros;
        fake.positions.clear();
        for (std::uint32_t frame = 0; frame < frames; ++frame) fake.positions.push_back(frame * 735);
        // Frame 150 reads 3000 frames behind frame 149: the one step back that predicted drawing
        // must not follow.
        fake.positions[150] = fake.positions[149] - 3000;  // the clock goes back once
        // The last two positions reach the song's end, ending the run after frames + 2 frames.
        fake.positions.push_back(songFrames - 735);
        fake.positions.push_back(songFrames);
        testing::internal::CaptureStdout();
        ASSERT_EQ(run(build720, c.options), 0);
        const std::string line = testing::internal::GetCapturedStdout();
        ASSERT_EQ(fake.frames.size(), frames + 2);
        EXPECT_NE(line.find(c.stats), std::string::npos) << line;
        EXPECT_EQ(fake.frames[0].patternTime, 0.0f);  // nothing heard yet
        const bool predicted = !c.options.exact && !c.options.readPosition;
        double drawnBefore = 0;
        for (int i = 1; i < frames + 2; ++i) {
            // Multiplying by patternTimeUnit turns the drawn pattern time back into frames.
            const double drawn = double{fake.frames[i].patternTime} * patternTimeUnit;
            // Only predicted drawing promises never to go back; --exact and --read-position draw
            // the position read, which falls at frame 150.
            if (predicted) {
                ASSERT_GE(drawn, drawnBefore) << "frame " << i;
            }
            // The bound is the song's end, or the position read where that lies beyond it; the
            // largest position here is songFrames.
            ASSERT_LE(fake.frames[i].patternTime, patternTime(std::max(songFrames, fake.positions[i]))) << "frame " << i;
            drawnBefore = drawn;
        }
        // The lead at frame 140, before the step back, in ms: drawn frames less read frames, over
        // sampleRate. A prediction is allowed 2.1 ms of error, a read position 0.05.
        const double leadMs = (double{fake.frames[140].patternTime} * patternTimeUnit - fake.positions[140]) /
                              sampleRate * 1000;
        EXPECT_NEAR(leadMs, c.leadMs, predicted ? 2.1 : 0.05);
        // The last frame draws the song's end exactly, whatever the lead or delay.
        EXPECT_EQ(fake.frames.back().patternTime, patternTime(songFrames));
    }
}

}  // namespace
