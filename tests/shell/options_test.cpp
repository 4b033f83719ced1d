#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

TEST(PieceOptions, ParsesTheOptionsAndNamesTheFirstBadArgument) {
    struct Case {
        std::vector<const char*> args;
        bool window, stats, help;
        const char* bad;  // expected message, or null
        bool ignoreOperands = false;  // as on Windows
        bool exact = false;
    };
    const Case cases[] = {
        {{}, false, false, false, nullptr},
        {{"--window"}, true, false, false, nullptr},
        {{"--stats", "--window"}, true, true, false, nullptr},
        {{"--exact", "--stats"}, false, true, false, nullptr, false, true},
        {{"--help"}, false, false, true, nullptr},
        {{"-h"}, false, false, true, nullptr},
        {{"--window", "--fullscreen", "--nope"}, false, false, false, "unknown option '--fullscreen' (see --help)"},
        {{"song.wav"}, false, false, false, "unexpected argument 'song.wav' (see --help)"},
        {{"--Window"}, false, false, false, "unknown option '--Window' (see --help)"},
        {{"C:\\users\\song.wav"}, false, false, false, nullptr, true},
        {{"dropped.txt", "--stats", "other file"}, false, true, false, nullptr, true},
        {{"dropped.txt", "--nope"}, false, false, false, "unknown option '--nope' (see --help)", true},
        {{""}, false, false, false, nullptr, true},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"tarnwick-720"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        PieceOptions options{};
        const char* bad = parsePieceOptions(static_cast<int>(argv.size()), argv.data(), options, c.ignoreOperands);
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        if (c.bad) {
            ASSERT_NE(bad, nullptr);
            EXPECT_EQ(std::string(bad), c.bad);
            continue;
        }
        ASSERT_EQ(bad, nullptr);
        EXPECT_EQ(options.window, c.window);
        EXPECT_EQ(options.stats, c.stats);
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.exact, c.exact);
    }
}

}  // namespace
