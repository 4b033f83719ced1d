/*
 * Runs parsePieceOptions over a table of argument lists, each placed after a program name as main
 * would receive them. A row with a message expects exactly that text back and checks nothing else.
 * A row without one expects null and compares every flag and the audio delay. The rows cover the
 * flags, --help and -h, misspelled or miscased options, operands with and without ignoreOperands,
 * and --audio-delay given as a separate word or after '=', inside and outside -1000 to 1000.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

TEST(PieceOptions, ParsesTheOptionsAndNamesTheFirstBadArgument) {
    // The fields after bad have defaults, so short rows leave them out. They fill in order, so a
    // row ending "nullptr, false, false, false, 45" sets only delayMs, to 45.
    struct Case {
        std::vector<const char*> args;
        bool window, stats, help;
        const char* bad;  // expected message, or null
        // With it set, operands such as a path, an empty string or a dropped file's name pass
        // unreported, but an unknown option among them is still named.
        bool ignoreOperands = false;  // as on Windows
        bool exact = false;
        bool readPosition = false;
        double delayMs = 0;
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
        {{"--read-position"}, false, false, false, nullptr, false, false, true},
        {{"--audio-delay", "45", "--stats"}, false, true, false, nullptr, false, false, false, 45},
        {{"--audio-delay=-12.5"}, false, false, false, nullptr, false, false, false, -12.5},
        {{"--audio-delay", "-1000"}, false, false, false, nullptr, false, false, false, -1000},
        {{"--audio-delay", "20", "dropped.txt"}, false, false, false, nullptr, true, false, false, 20},
        {{"--audio-delay", "1000.5"}, false, false, false,
         "--audio-delay takes milliseconds from -1000 to 1000, not '1000.5' (see --help)"},
        {{"--audio-delay", "5ms"}, false, false, false,
         "--audio-delay takes milliseconds from -1000 to 1000, not '5ms' (see --help)"},
        {{"--audio-delay", "nan"}, false, false, false,
         "--audio-delay takes milliseconds from -1000 to 1000, not 'nan' (see --help)"},
        {{"--audio-delay="}, false, false, false,
         "--audio-delay takes milliseconds from -1000 to 1000, not '' (see --help)"},
        {{"--stats", "--audio-delay"}, false, false, false,
         "--audio-delay takes milliseconds from -1000 to 1000, none given (see --help)"},
        {{"--audio-delayed"}, false, false, false, "unknown option '--audio-delayed' (see --help)"},
    };
    for (const Case& c : cases) {
        // Slot 0 holds a program name; the empty row expects no error and no flags, so the parser
        // must pass over it.
        std::vector<const char*> argv{"tarnwick-720"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        PieceOptions options{};
        const char* bad = parsePieceOptions(static_cast<int>(argv.size()), argv.data(), options, c.ignoreOperands);
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        // On an expected error only the message is compared; the options are left unchecked.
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
        EXPECT_EQ(options.readPosition, c.readPosition);
        // Exact comparison of doubles works here because every expected delay, such as -12.5 or
        // 45, is exactly representable.
        EXPECT_EQ(options.audioDelayMs, c.delayMs);
    }
}

}  // namespace
