// tarnwick-capture: the moment and size parsing (exact positions, the song's
// bounds), and the program itself on bad input (one line, non-zero status, no
// file left behind, failing before the slow render) and on good input (a PNG
// of the asked size, nothing else left beside it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture_args.h"

namespace {

namespace fs = std::filesystem;

// Expected positions are floor(seconds × 44100), with the decimal digits taken exactly rather than
// through a double product: "0.7" must give 30870, not the 30869 that flooring the double would
// give. Minutes before a colon add 60 seconds each: "1:03.5" is 63.5 s, so 2800350, and "1:5"
// reads as 65 s. The last two rows straddle one sample: 0.0000226757 × 44100 is just under 1, and
// 0.0000226758 × 44100 is just over.
TEST(CaptureMoment, PositionIsFloorOfSecondsTimesRateComputedExactly) {
    struct Case {
        const char* text;
        std::uint32_t position;
    };
    const Case cases[] = {
        {"0", 0},
        {"12", 529200},
        {"0.7", 30870},  // 0.7 * 44100 in doubles is 30869.999...
        {".5", 22050},
        {"12.", 529200},
        {"1:03.5", 2800350},
        {"0:00", 0},
        {"1:5", 2866500},
        {"2:15.98", 5996718},
        {"135.98766", 5997055},  // the song's last position
        {"0.0000226757", 0},     // just below one sample
        {"0.0000226758", 1},
    };
    for (const auto& c : cases) {
        std::string error;
        auto position = capture::parseMoment(c.text, error);
        // ASSERT ends the whole test at the first text that does not parse, so the dereference
        // below never reaches an empty optional.
        ASSERT_TRUE(position.has_value()) << c.text << ": " << error;
        EXPECT_EQ(*position, c.position) << c.text;
    }
}

// The song's last position is 5997055, so "135.98767", which floors to 5997056, is refused, and so
// are "2:16" and "200". Seconds after a colon must be below 60. Signs, exponents, surrounding
// spaces, words such as nan or inf, and extra fields are refused. "99999999999" is refused as
// well.
TEST(CaptureMoment, RejectsMalformedTextAndMomentsOutsideTheSong) {
    for (const char* text : {"", "abc", "1e2", "-1", "+3", " 12", "12 ", "12.5.3", "nan", "inf", ".", "1:60",
                             "1:", ":5", "1:2:3", "1:-5", "135.98767", "135.99", "2:16", "200", "99999999999"}) {
        std::string error;
        EXPECT_FALSE(capture::parseMoment(text, error).has_value()) << "'" << text << "'";
        EXPECT_FALSE(error.empty()) << "'" << text << "'";
        // Each error must be a single line with no newline inside it, which fits the one-line
        // report the program tests below expect.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// Either 'x' or 'X' separates the two fields. Zero, signed, fractional, spaced, partial and
// overflowing dimensions are all refused; the error text is reused here but not checked.
TEST(CaptureSize, ParsesWidthByHeightAndRejectsTheRest) {
    std::string error;
    auto size = capture::parseSize("1280x720", error);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 1280);
    EXPECT_EQ(size->height, 720);
    size = capture::parseSize("64X36", error);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 64);
    for (const char* text : {"0x10", "10x0", "x", "10", "10x", "x10", "-5x5", "10x10x", "9999999999x5", "10 x 10",
                             "1.5x2"}) {
        EXPECT_FALSE(capture::parseSize(text, error).has_value()) << "'" << text << "'";
    }
}

// Without --size the size defaults to 1280x720. Options take either "--name=value" or "--name
// value", and -o and --output give the same field. --help alone parses with no --at and no -o.
// Otherwise --at and a non-empty output are both required, and an unknown flag, a flag missing its
// value, or a bare word fails.
TEST(CaptureOptions, DefaultsFormsAndErrors) {
    std::string error;
    auto options = capture::parseOptions({"--at=12", "-o", "x.png"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->position, 529200u);
    EXPECT_EQ(options->size.width, 1280);
    EXPECT_EQ(options->size.height, 720);
    EXPECT_EQ(options->output, "x.png");
    options = capture::parseOptions({"--size", "64x36", "--at", "1:00", "--output=y.png"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->size.width, 64);
    // "1:00" is one minute, 60 × 44100 samples.
    EXPECT_EQ(options->position, 60u * 44100u);
    options = capture::parseOptions({"--help"}, error);
    ASSERT_TRUE(options.has_value());
    EXPECT_TRUE(options->help);

    const std::vector<std::vector<std::string>> bad = {
        {"--at", "12", "-o", "x.png", "--frobnicate"},
        {"--at", "12", "-o"},
        {"-o", "x.png"},
        {"--at", "12"},
        {"--at", "12", "-o", ""},
        {"12", "-o", "x.png"},
    };
    for (const auto& args : bad) {
        EXPECT_FALSE(capture::parseOptions(args, error).has_value()) << args.front() << " ... " << args.back();
        EXPECT_FALSE(error.empty());
    }
}

// Runs the program with `args` (no spaces inside them); returns the exit
// status and fills `stderrText`.
int runCapture(const std::string& args, const fs::path& scratch, std::string& stderrText) {
    // The stderr file sits beside the scratch directory, not inside it, so it never shows up in
    // the tests' check that the directory stays empty.
    const fs::path errFile = scratch.parent_path() / (scratch.filename().string() + ".stderr");
    // Only the program path and the stderr path are quoted; args is pasted in raw, which is why it
    // may not contain spaces.
    const std::string command = std::string("'") + TARNWICK_CAPTURE_PATH + "' " + args + " 2>'" + errFile.string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(errFile);
    stderrText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(errFile);
    // std::system returns a wait status; a program ended by a signal yields -1, which no test
    // accepts.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CaptureProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-capture-test.XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place through the string's buffer, so each test gets a
        // fresh directory of its own.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Owner permissions are restored before removal so that remove_all can descend even if the
        // directory's mode was narrowed. Errors are ignored so that cleanup itself cannot fail a
        // test.
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        return names;
    }
    fs::path dir_;
};

// Every case must exit with status 2 and print one error line, after at most one leading note. It
// must never print the "rendering" message, and it must leave nothing in the scratch directory.
// The cases cover a moment outside the song, malformed moment and size, a size beyond the
// renderer's limit, an unknown flag, an output in a missing directory, an output that is a
// directory, and one under /proc.
TEST_F(CaptureProgram, BadInputGivesOneLineAStatusAndNoFile) {
    const std::string out = (dir_ / "out.png").string();
    const std::string cases[] = {
        "--at 200 -o " + out,
        "--at 12x -o " + out,
        "--at 12 --size 0x36 -o " + out,
        "--at 12 --size 99999x36 -o " + out,  // beyond the driver's limit (not 16:9 either: a note comes first)
        "--at 12 --size 64x36 --zoom 2 -o " + out,
        "--at 12 --size 64x36 -o " + (dir_ / "missing" / "out.png").string(),
        "--at 12 --size 64x36 -o " + dir_.string(),
        "--at 12 --size 64x36 -o /proc/tarnwick-capture-test.png",  // unwritable even for root
    };
    for (const auto& args : cases) {
        std::string err;
        const int status = runCapture(args, dir_, err);
        EXPECT_EQ(status, 2) << args << "\n" << err;
        std::string lastLine = err;
        // rfind at position 0 is a prefix test. A leading note line, such as the one a size that
        // is not 16:9 produces, is dropped before the lines are counted.
        if (lastLine.rfind("tarnwick-capture: note:", 0) == 0) lastLine = lastLine.substr(lastLine.find('\n') + 1);
        EXPECT_EQ(std::count(lastLine.begin(), lastLine.end(), '\n'), 1) << args << "\n" << err;
        EXPECT_EQ(err.find("rendering"), std::string::npos) << args << ": failed only after rendering";
        // gtest evaluates the streamed message only when the check fails, so front() is reached
        // only when the list is non-empty.
        EXPECT_TRUE(entries().empty()) << args << " left " << entries().front();
    }
}

std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The caller must make sure at + 3 lies inside the vector; no bounds are checked.
std::uint32_t bigEndian(const std::vector<unsigned char>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

TEST_F(CaptureProgram, WritesAPngOfTheAskedSizeAndNothingElse) {
    struct Case {
        const char* size;
        std::uint32_t width, height;
        bool note;
    };
    // 32x18 is 16:9 and must print no note. 20x20 must print the "not 16:9" note and still
    // succeed.
    for (const Case c : {Case{"32x18", 32, 18, false}, Case{"20x20", 20, 20, true}}) {
        const fs::path out = dir_ / (std::string(c.size) + ".png");
        std::string err;
        ASSERT_EQ(runCapture(std::string("--at 0:12 --size ") + c.size + " -o " + out.string(), dir_, err), 0) << err;
        EXPECT_NE(err.find("rendering"), std::string::npos) << err;
        EXPECT_EQ(err.find("not 16:9") != std::string::npos, c.note) << err;
        const auto png = readFile(out);
        // 33 bytes is the 8-byte PNG signature plus the whole 25-byte IHDR chunk (length, type, 13
        // data bytes, CRC). That covers every read below: the type at 12-15, the width at 16, the
        // height at 20 and the colour type at 25.
        ASSERT_GE(png.size(), 33u);
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
        EXPECT_EQ(bigEndian(png, 16), c.width);
        EXPECT_EQ(bigEndian(png, 20), c.height);
        EXPECT_EQ(png[25], 2) << "colour type RGB";
        struct stat info;
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        // The written file must be group-readable.
        EXPECT_TRUE(info.st_mode & S_IRGRP) << "a normal file mode, not the temporary file's private one";
        fs::remove(out);
        // Once the PNG is removed, the directory must be empty, so no temporary or partial file
        // was left beside the output.
        EXPECT_TRUE(entries().empty()) << "left " << entries().front();
    }
}

}  // namespace
