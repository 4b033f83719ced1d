// tarnwick-capture: the moment and size parsing (exact positions, the song's
// bounds, the clock reading back), the command line's forms, and the program
// itself on bad input (one line, the status, no file left behind, failing
// before the slow render), on good input (a PNG of the asked size, to a file
// or standard output, nothing else beside it, even with stderr closed) and
// when interrupted (nothing left).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "progress.h"
#include "program_run.h"
#include "request.h"

using namespace timing;

namespace {

namespace fs = std::filesystem;
using tooltest::readFile;

// Positions are floor(seconds × sampleRate), and 12 s giving 529200 shows 44100 positions per
// second. The 0.7 case checks that the text is converted exactly: 0.7 × 44100 is exactly 30870,
// but the double product falls just short and would floor to 30869. "1:5" reads as 1 minute 5 s,
// so 65 × 44100 = 2866500. 0.0000226757 × 44100 ≈ 0.99999 floors to 0, while 0.0000226758 × 44100
// ≈ 1.000003 floors to 1.
TEST(CaptureMoment, PositionIsFloorOfSecondsTimesRateComputedExactly) {
    struct Case {
        const char* text;
        std::uint32_t position;
    };
    // 135.98766 × 44100 ≈ 5997045.8, which floors to 5997045, one below songFrames.
    const Case cases[] = {
        {"0", 0},
        {"12", 529200},
        {"0.7", 30870},  // 0.7 * sampleRate in doubles is 30869.999...
        {".5", 22050},
        {"12.", 529200},
        {"1:03.5", 2800350},
        {"0:00", 0},
        {"1:5", 2866500},
        {"2:15.98", 5996718},
        {"135.98766", songFrames - 1},  // the song's last position
        {"0.0000226757", 0},     // just below one sample
        {"0.0000226758", 1},
    };
    for (const auto& c : cases) {
        std::string error;
        auto position = capture::parseMoment(c.text, error);
        ASSERT_TRUE(position.has_value()) << c.text << ": " << error;
        EXPECT_EQ(*position, c.position) << c.text;
    }
}

// Each rejection must come with a non-empty, single-line error, so the program can print it as its
// one line. Signs, surrounding spaces, exponents, nan and inf are all refused. "1:60" fails
// because the seconds field must stay below 60. 135.98767 × 44100 ≈ 5997046.2 reaches songFrames,
// so it is past the song.
TEST(CaptureMoment, RejectsMalformedTextAndMomentsOutsideTheSong) {
    for (const char* text : {"", "abc", "1e2", "-1", "+3", " 12", "12 ", "12.5.3", "nan", "inf", ".", "1:60",
                             "1:", ":5", "1:2:3", "1:-5", "135.98767", "135.99", "2:16", "200", "99999999999"}) {
        std::string error;
        EXPECT_FALSE(capture::parseMoment(text, error).has_value()) << "'" << text << "'";
        EXPECT_FALSE(error.empty()) << "'" << text << "'";
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The clock truncates to milliseconds rather than rounding. 59.99999 s becomes position 2645999,
// which reads back as 59.99997 s and shows "0:59.999", not "1:00.000". Likewise 5997045 / 44100 ≈
// 135.98741 shows "2:15.987".
TEST(CaptureMoment, ReadsBackAsAClockThatNeverShowsSixtySeconds) {
    struct Case {
        const char* moment;
        const char* clock;
    };
    for (const Case c : {Case{"0", "0:00.000"}, Case{"59.99999", "0:59.999"}, Case{"60", "1:00.000"},
                         Case{"1:03.5", "1:03.500"}, Case{"135.98766", "2:15.987"}}) {
        std::string error;
        const auto position = capture::parseMoment(c.moment, error);
        ASSERT_TRUE(position.has_value()) << error;
        EXPECT_EQ(capture::formatPosition(*position), c.clock) << c.moment;
    }
}

TEST(CaptureSize, ParsesWidthByHeightAndRejectsTheRest) {
    struct Case {
        const char* text;
        int width, height;
    };
    // The separator may be either 'x' or 'X'.
    for (const Case c : {Case{"1280x720", 1280, 720}, Case{"64X36", 64, 36}}) {
        std::string error;
        const auto size = capture::parseSize(c.text, error);
        ASSERT_TRUE(size.has_value()) << c.text << ": " << error;
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
    }
    // Zero sides, signs, fractions, spaces and a width that overflows an int are all rejected.
    for (const char* text : {"0x10", "10x0", "x", "10", "10x", "x10", "-5x5", "10x10x", "9999999999x5", "10 x 10",
                             "1.5x2"}) {
        std::string error;
        EXPECT_FALSE(capture::parseSize(text, error).has_value()) << "'" << text << "'";
    }
}

// Options take "--at=12" or "--at 12". The output comes from -o, --output= or a lone positional
// argument, and "-" stands for standard output. The width defaults to 1280 when --size is absent.
TEST(CaptureOptions, FormsOfTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::uint32_t position;
        int width;
        std::string output;
    };
    // Once -o takes its value, a following "--size" is the file name. After "--", a leading dash
    // is part of a positional name.
    const Case cases[] = {
        {{"--at=12", "-o", "x.png"}, 529200, 1280, "x.png"},
        {{"--size", "64x36", "--at", "1:00", "--output=y.png"}, 60 * sampleRate, 64, "y.png"},
        {{"--at", "12", "z.png"}, 529200, 1280, "z.png"},
        {{"--at", "12", "-o", "-"}, 529200, 1280, "-"},
        {{"--at", "12", "-"}, 529200, 1280, "-"},
        {{"--at", "12", "--", "-dash.png"}, 529200, 1280, "-dash.png"},
        {{"--at", "12", "-o", "--size"}, 529200, 1280, "--size"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto request = capture::parseRequest(c.args, error);
        ASSERT_TRUE(request.has_value()) << c.args.back() << ": " << error;
        const auto* still = std::get_if<capture::StillRequest>(&request->mode);
        ASSERT_NE(still, nullptr) << "not a still";
        // A still carries a span, and its frame 0 sits at the requested moment.
        EXPECT_EQ(capture::framePosition(still->span, 0), c.position);
        EXPECT_EQ(request->size.width, c.width);
        EXPECT_EQ(still->output, c.output);
    }
    std::string error;
    // --help wins even when an unknown option follows it, so it is checked before anything can
    // fail.
    const auto help = capture::parseRequest({"--at", "12", "--help", "--frobnicate"}, error);
    ASSERT_TRUE(help.has_value());
    EXPECT_TRUE(std::holds_alternative<capture::HelpRequest>(help->mode));

    // The failures are: an unknown option, -o with no value, no --at, no output, an empty name,
    // and two outputs. The last case shows that after "--" even "--size" is positional, which
    // makes a second output.
    const std::vector<std::vector<std::string>> bad = {
        {"--at", "12", "-o", "x.png", "--frobnicate"},
        {"--at", "12", "-o"},
        {"-o", "x.png"},
        {"--at", "12"},
        {"--at", "12", "-o", ""},
        {"--at", "12", ""},
        {"--at", "12", "-o", "x.png", "y.png"},
        {"--at", "12", "--", "--size", "64x36", "x.png"},
    };
    for (const auto& args : bad) {
        EXPECT_FALSE(capture::parseRequest(args, error).has_value()) << args.front() << " ... " << args.back();
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// A span's frames: frame i shows floor((from + i / fps) * sampleRate), for
// every i whose moment is before --to (default: the song's end).
TEST(CaptureSpan, FramesAndTheirPositions) {
    struct Case {
        const char* from;
        const char* to;
        const char* fps;
        std::uint32_t frameCount;
        std::uint32_t frame;  // one frame and its position
        std::uint32_t position;
    };
    // Whole song at 60 fps: 8159 / 60 ≈ 135.98333 s is still before the end, giving 8160 frames,
    // and 135.98333 × 44100 floors to 5996865. From 12 to 12.5 at 10 fps the frames are 12.0
    // through 12.4, because 12.5 is not before --to. At 1000 fps from 135.98, frame 7 is at
    // 135.987 s, which floors to 5997026, and 135.988 s is past the song.
    const Case cases[] = {
        {"", "", "", 8160, 8159, 5996865},          // the whole song at 60 fps: 135.98766 s
        {"12", "12.5", "10", 5, 4, 546840},         // 12.4 s
        {"12", "12.51", "10", 6, 5, 551250},        // the span's last moment need not be a frame's
        {"1:00", "1:00.1", "29.97", 3, 2, 2648942},  // 60 + 2 / 29.97 s = 60.06673340 s
        {"0.0000226757", "", "1000", 135988, 1, 45},  // from just before one sample, 1 ms apart
        {"135.98", "", "", 1, 0, 5996718},            // the end's last frame
        {"135.98", "", "1000", 8, 7, 5997026},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to + " at " + c.fps);
        std::string error;
        const auto span = capture::parseSpan(c.from, c.to, c.fps, error);
        ASSERT_TRUE(span.has_value()) << error;
        EXPECT_EQ(span->frameCount, c.frameCount);
        EXPECT_EQ(capture::framePosition(*span, c.frame), c.position);
        // Every span's last frame must fall inside the song.
        EXPECT_LT(capture::framePosition(*span, span->frameCount - 1), songFrames);
    }
}

TEST(CaptureSpan, RejectsRatesAndSpansItCannotCapture) {
    struct Case {
        const char* from;
        const char* to;
        const char* fps;
    };
    // Both 0 and "0.000" count as zero. 1001 and 29.9701 are refused, as are exponents. An empty
    // or reversed from/to span is refused, and empty strings mean the defaults.
    const Case cases[] = {
        {"", "", "0"},    {"", "", "0.000"}, {"", "", "-5"},  {"", "", "1001"}, {"", "", "29.9701"},
        {"", "", "abc"},  {"", "", "1e3"},   {"200", "", ""}, {"135.99", "", ""}, {"", "2:16", ""},
        {"5", "5", ""},   {"5", "4.99", ""}, {"x", "", ""},   {"", "1:60", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(capture::parseSpan(c.from, c.to, c.fps, error).has_value())
            << c.from << " to " << c.to << " at " << c.fps;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The container is chosen from the extension regardless of case: "a.MKV" gives mkv. From 10 s at
// 30 fps, (135.98766 − 10) × 30 ≈ 3779.6, so frames 0 to 3779 make 3780.
TEST(CaptureOptions, VideoAndFramesForms) {
    std::string error;
    auto request = capture::parseRequest({"--video", "a.MKV", "--fps=30", "--from", "10", "--size", "63x35"}, error);
    ASSERT_TRUE(request.has_value()) << error;
    const auto* video = std::get_if<capture::SpanRequest>(&request->mode);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->into, capture::SpanRequest::Into::video);
    EXPECT_EQ(video->container, capture::Container::mkv);
    EXPECT_EQ(video->output, "a.MKV");
    EXPECT_EQ(video->span.frameCount, 3780u);  // 125.98766 s at 30 fps
    // With no --fps the rate is 60, so 0 up to 1 s holds 60 frames.
    request = capture::parseRequest({"--frames", "dir", "--to", "1"}, error);
    ASSERT_TRUE(request.has_value()) << error;
    const auto* frames = std::get_if<capture::SpanRequest>(&request->mode);
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames->into, capture::SpanRequest::Into::frames);
    EXPECT_EQ(frames->span.frameCount, 60u);

    // The rules shown are: an unknown or missing extension, an odd side for mp4, mixing the still
    // and span modes, a still output beside --video, and span options given to a still.
    const std::vector<std::vector<std::string>> bad = {
        {"--video", "a.avi"},
        {"--video", "mp4"},
        {"--video", ""},
        {"--video", "a.mp4", "--size", "63x36"},  // H.264 in yuv420p: even sides only
        {"--video", "a.mp4", "--frames", "dir"},
        {"--video", "a.mp4", "--at", "12"},
        {"--video", "a.mp4", "-o", "b.mp4"},
        {"--video", "a.mp4", "b.mp4"},
        {"--at", "12", "--fps", "30", "x.png"},
        {"--at", "12", "--from", "3", "x.png"},
        {"--video", "a.mp4", "--fps", "0"},
    };
    for (const auto& args : bad) {
        EXPECT_FALSE(capture::parseRequest(args, error).has_value()) << args[0] << " " << args[1] << " ...";
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// Durations truncate, so 59.9 gives "0:59", and an hours field appears from 3600 s. The bar has 20
// cells: 10 of 40 frames fills 5. 10 frames in 20 s is 0.50 fps, so the 30 frames left take 60 s,
// shown as "1:00". With no frames done, the time left shows "?".
TEST(CaptureProgress, BarAndLine) {
    EXPECT_EQ(capture::formatDuration(59.9), "0:59");
    EXPECT_EQ(capture::formatDuration(3599), "59:59");
    EXPECT_EQ(capture::formatDuration(3600), "1:00:00");
    EXPECT_EQ(capture::progressBar(0, 40, 0), "[--------------------]  0/40 frames  0.00 fps  0:00 elapsed  ? left");
    EXPECT_EQ(capture::progressBar(10, 40, 20),
              "[#####---------------]  10/40 frames  0.50 fps  0:20 elapsed  1:00 left");
    EXPECT_EQ(capture::progressLine(40, 40, 80),
              "40 of 40 frames (100%), 0.50 frames per second, 1:20 elapsed, about 0:00 left");
}

// A supplied estimate replaces the rate-based one: 300 gives "5:00" where 1:00 would be computed.
// A negative estimate shows "?". stillEstimating switches the tail to a wording of its own. For
// the rate, 2 frames in 12 s is 0.17 fps.
TEST(CaptureProgress, TakesTheEstimateOfTheTimeLeft) {
    EXPECT_EQ(capture::progressBar(10, 40, 20, 300),
              "[#####---------------]  10/40 frames  0.50 fps  0:20 elapsed  5:00 left");
    EXPECT_EQ(capture::progressLine(10, 40, 20, 300),
              "10 of 40 frames (25%), 0.50 frames per second, 0:20 elapsed, about 5:00 left");
    EXPECT_EQ(capture::progressBar(0, 40, 0, -1), "[--------------------]  0/40 frames  0.00 fps  0:00 elapsed  ? left");
    EXPECT_EQ(capture::progressBar(2, 40, 12, capture::stillEstimating),
              "[#-------------------]  2/40 frames  0.17 fps  0:12 elapsed  estimating");
    EXPECT_EQ(capture::progressLine(2, 40, 12, capture::stillEstimating),
              "2 of 40 frames (5%), 0.17 frames per second, 0:12 elapsed, estimating the time left");
}

// The binary path goes first, so args are exactly what the program sees after argv[0].
tooltest::Result runCapture(std::vector<std::string> args, tooltest::Launch launch = {}) {
    args.insert(args.begin(), TARNWICK_CAPTURE_PATH);
    launch.args = args;
    return tooltest::run(launch);
}

// dir_ is a reference to scratch_'s path, so scratch_ must stay declared before dir_ to be
// constructed first.
class CaptureProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    std::vector<std::string> entries() const { return scratch_.entries(); }
    tooltest::ScratchDir scratch_;
    const fs::path& dir_ = scratch_.path();
};

// A rejected request exits with 2, and a failure to write the output exits with 1. The absence of
// "rendering" on stderr shows that each failure comes before the slow render.
TEST_F(CaptureProgram, BadInputGivesOneLineAStatusAndNoFile) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const std::string out = (dir_ / "out.png").string();
    const Case cases[] = {
        {{"--at", "200", "-o", out}, 2},
        {{"--at", "12x", "-o", out}, 2},
        {{"--at", "12", "--size", "0x36", "-o", out}, 2},
        {{"--at", "12", "--size", "99999x36", "-o", out}, 2},  // beyond the driver's limit (and not 16:9: a note first)
        {{"--at", "12", "--size", "64x36", "--zoom", "2", "-o", out}, 2},
        {{"--at", "12", "--size", "64x36", "-o", (dir_ / "missing" / "out.png").string()}, 1},
        {{"--at", "12", "--size", "64x36", "-o", dir_.string()}, 1},
        {{"--at", "12", "--size", "64x36", "-o", "/proc/tarnwick-capture-test.png"}, 1},  // unwritable even for root
    };
    for (const Case& c : cases) {
        const tooltest::Result result = runCapture(c.args);
        SCOPED_TRACE(c.args[1] + " " + c.args[c.args.size() - 1] + "\n" + result.err);
        EXPECT_EQ(result.exitCode, c.exitCode);
        std::string lastLine = result.err;
        // A leading note, such as the one for a size that is not 16:9, is dropped so that only the
        // error line is counted.
        if (lastLine.rfind("tarnwick-capture: note:", 0) == 0) lastLine = lastLine.substr(lastLine.find('\n') + 1);
        EXPECT_EQ(tooltest::lineCount(lastLine), 1);
        EXPECT_EQ(result.err.find("rendering"), std::string::npos) << "failed only after rendering";
        EXPECT_TRUE(entries().empty()) << "left " << entries().front();
    }
}

// Reads four bytes at `at` as a big-endian unsigned value, the byte order PNG uses for its fields.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// A whole PNG of the given size, RGB, with nothing after its end.
void expectPng(const std::string& png, std::uint32_t width, std::uint32_t height) {
    // The 45 bytes are the 8-byte signature, the 25-byte IHDR chunk and the 12-byte IEND chunk.
    // Width and height sit at 16 and 20, and the colour type at 25. IEND's type is followed only
    // by its 4-byte CRC, so a file ending with the image has "IEND" 8 bytes from its end.
    ASSERT_GE(png.size(), 45u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian(png, 16), width);
    EXPECT_EQ(bigEndian(png, 20), height);
    EXPECT_EQ(png[25], 2) << "colour type RGB";
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND") << "the file ends with the image";
}

TEST_F(CaptureProgram, WritesAPngOfTheAskedSizeAndNothingElse) {
    struct Case {
        const char* size;
        std::uint32_t width, height;
        bool note;
    };
    // 20x20 is not 16:9, so only that case expects the note.
    for (const Case c : {Case{"32x18", 32, 18, false}, Case{"20x20", 20, 20, true}}) {
        const fs::path out = dir_ / (std::string(c.size) + ".png");
        const tooltest::Result result = runCapture({"--at", "0:12", "--size", c.size, "-o", out.string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.err.find("tarnwick-capture: building the scene shader ("), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("rendering 0:12.000"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("not 16:9") != std::string::npos, c.note) << result.err;
        expectPng(readFile(out), c.width, c.height);
        fs::remove(out);
        EXPECT_TRUE(entries().empty()) << "left " << entries().front();
    }
}

// The log lines go to stderr or nowhere, never into the image.
TEST_F(CaptureProgram, StandardOutputAndClosedStandardError) {
    const tooltest::Result toStdout = runCapture({"--at", "12", "--size", "32x18", "-o", "-"});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
    expectPng(toStdout.out, 32, 18);

    const fs::path out = dir_ / "quiet.png";
    const tooltest::Result quiet = runCapture({"--at", "12", "--size", "32x18", out.string()}, {.closeStderr = true});
    ASSERT_EQ(quiet.exitCode, 0);
    expectPng(readFile(out), 32, 18);
    // The same request must give byte-identical PNGs, whether written to standard output or to a
    // file with stderr closed.
    EXPECT_EQ(readFile(out), toStdout.out);
}

TEST_F(CaptureProgram, InterruptWhileDrawingLeavesNothing) {
    tooltest::Launch launch;
    bool sent = false;
    launch.onStderr = [&](pid_t pid, const std::string& err) {
        if (!sent && err.find("rendering") != std::string::npos) sent = kill(pid, SIGINT) == 0;
    };
    // 1280x720 draws for seconds on llvmpipe: the signal comes mid-draw.
    const tooltest::Result result = runCapture({"--at", "12", "-o", (dir_ / "big.png").string()}, launch);
    // The run must end by SIGINT itself rather than by an exit status, with nothing left in the
    // scratch folder.
    EXPECT_EQ(result.signal, SIGINT) << result.err;
    EXPECT_TRUE(entries().empty()) << "left " << entries().front();
}

}  // namespace
