// A sound server's reports as the audio clock reads them.
#include <gtest/gtest.h>

#include <vector>

#include "server_reports.h"

using namespace timing;

// Each case: the song's frames and those handed over, then reports; the clock
// read at a moment.
TEST(ServerReports, TellTheClockTheFrameHeard) {
    // Each case feeds a fresh clock the song's total frames and the frames handed over, then the
    // reports in order, and reads the position once; in the first case the expected 25590 is the
    // 30000 frames taken less the 4410 the sink still holds.
    struct Case {
        const char* what;
        bool graphCycles;
        std::uint32_t total, handedOver;
        // Fields of each report in order: frames taken, frames held, whether it is playing, and
        // the moment it was made.
        std::vector<ServerReport> reports;  // taken, held, playing, at
        std::uint64_t readAt;
        std::uint32_t expected;
        // The default of -1 never equals a report index, so the move happens only in cases that
        // name one.
        int movedBefore = -1;  // the report before which the stream moved to another sink
    } cases[] = {
        {"taken less what the sink holds", false, songFrames, 88200, {{30000, 4410, true, 1000000}}, 1000000, 25590},
        {"a report stamped late does not pull the clock back",
         false, songFrames, 88200, {{30000, 4410, true, 1000000}, {30000 + 2205, 4410, true, 1100000}}, 1100000, 25590 + 4410},
        {"a report older than a second no longer counts",
         false, songFrames, 88200, {{30000, 4410, true, 1000000}, {31000, 4410, true, 2100000}}, 2100000, 26590},
        {"a stopped stream holds where its latest report says",
         false, songFrames, 88200, {{30000, 4410, true, 1000000}, {29000, 0, false, 1100000}}, 1500000, 29000},
        {"a graph's two cycles counted out, the quantum the smallest step",
         true, songFrames, 88200, {{10000, 0, true, 1000000}, {12048, 0, true, 1010000}, {13072, 0, true, 1033220}},
         1033220, 13072 - 2 * 1024},
        {"before a step is seen no cycle is counted", true, songFrames, 88200, {{10000, 0, true, 1000000}}, 1000000, 10000},
        {"a stream moved to another sink follows it at once, also where it is heard there later",
         false, songFrames, 88200, {{30000, 4410, true, 1000000}, {33000, 3529, true, 1100000}}, 1100000, 33000 - 3529, 1},
        {"never before the song's start", false, songFrames, 88200, {{1000, 4410, true, 1000000}}, 1000000, 0},
        {"all handed over and taken: the report is the end's, the clock runs on",
         false, 44100, 44100, {{22050, 0, true, 1000000}, {44100, 0, true, 1500000}}, 1400000, 22050 + 17640},
    };
    // Nothing carries over between cases: the clock and the reports are built anew each time.
    for (const Case& c : cases) {
        AudioClock clock{};
        audioClockOpen(clock, c.total);
        audioClockWrite(clock, c.handedOver);
        ServerReports reports{};
        reports.graphCycles = c.graphCycles;
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            // The move is marked before report i is given, so in the moved case the 33000/3529
            // report is the first one read on the new sink.
            if (static_cast<int>(i) == c.movedBefore) serverReportsMoved(reports);
            audioClockReport(clock, reports, c.reports[i]);
        }
        // The case's description is streamed into the failure message, so a failing case can be
        // told apart from the others.
        EXPECT_EQ(audioClockPosition(clock, c.readAt), c.expected) << c.what;
    }
}
