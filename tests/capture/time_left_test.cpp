// The capture's estimate of the time left (time_left.h): when it has one at
// all, what it leaves out of the pace, and how close it comes against a
// recorded profile (what each frame of the whole song took at 480x270 and
// 15 fps), for the whole song and for heavy spans alone, where counting
// frames alone (the early shots are cheap) is far off.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "request.h"
#include "time_left.h"
#include "timing.h"

using namespace timing;

namespace {

capture::Span spanOf(const char* from, const char* to) {
    std::string error;
    return *capture::parseSpan(from, to, "15", error);
}

// Tells the estimate of `span` every frame of `frameSeconds` in order; what it says after the last.
double secondsLeftAfter(const capture::Span& span, const std::vector<double>& frameSeconds) {
    capture::TimeLeft left = capture::timeLeftOf(span);
    double seconds = 0, estimate = capture::secondsLeft(left, 0, 0);
    for (std::size_t frame = 0; frame < frameSeconds.size(); ++frame) {
        seconds += frameSeconds[frame];
        estimate = capture::secondsLeft(left, static_cast<std::uint32_t>(frame + 1), seconds);
    }
    return estimate;
}

TEST(CaptureTimeLeft, WhenThereIsAnEstimateAndWhatItLeavesOut) {
    // 0:10 to 0:12: 30 frames of one unit of pattern time, so all of one weight.
    const capture::Span span = spanOf("10", "12");
    const auto repeated = [](std::vector<double> frames, std::size_t count, double seconds) {
        frames.insert(frames.end(), count, seconds);
        return frames;
    };
    const double estimating = capture::stillEstimating;
    const struct {
        const char* name;
        std::vector<double> frameSeconds;
        double left;
    } cases[] = {
        {"before the first frame", {}, estimating},
        {"after the first frame, however long", {30}, estimating},
        {"under 15 s past the first frame", repeated({2}, 14, 1.07), estimating},
        // The first frame builds the shader's code: 30 s of it would make 1 s frames look like 3.
        {"15 s past the first frame, which is left out", repeated({30}, 15, 1), 14},
        // The latest half of the 16 s since the first frame holds the 1 s frames alone.
        {"a slow start forgotten", repeated(repeated({2}, 4, 2), 8, 1), 17},
        {"one long frame is the latest half", {1, 1, 20}, 27 * 20.0},
        {"the last frame, however soon", repeated({}, 30, 0.1), 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(secondsLeftAfter(span, c.frameSeconds), c.left) << c.name;
}

// Processor seconds a frame took at 480x270, by unit of pattern time (2 s):
// every frame of the song at 5 fps drawn on llvmpipe with two cores
// (scene-cost-benchmark --profile 480x270 5), each unit's ten averaged; the
// test gives the 15 fps frames their unit's time.
constexpr double recordedSeconds[68] = {
    0.0616, 0.1110, 0.1150, 0.1113, 0.1127, 0.1153, 0.1166, 0.1182,
    0.1194, 0.1215, 0.1173, 0.1153, 0.7274, 0.7445, 0.7045, 0.7021,
    0.5482, 0.6139, 0.7373, 0.7877, 1.3860, 1.3420, 1.0215, 0.8093,
    0.3279, 0.3293, 0.3273, 0.3308, 0.3265, 0.3191, 0.3219, 0.3224,
    0.8497, 0.8182, 0.6187, 0.5332, 0.4639, 0.0604, 0.0605, 0.0600,
    0.6564, 0.6390, 0.6273, 0.5949, 0.5607, 0.5557, 0.5593, 0.5801,
    0.5645, 0.5343, 0.5461, 0.5510, 0.5275, 0.3911, 0.3506, 0.3033,
    0.2744, 0.2580, 0.2426, 0.2303, 0.2311, 0.2258, 0.2292, 0.2324,
    0.2472, 0.2396, 0.2485, 0.2615,
};

struct Recorded {
    capture::Span span;
    std::vector<double> elapsed;  // seconds after each number of frames, 0 to frameCount
};

// The recorded frames of a span; with a slow start as a fresh machine's run
// has one: 2 s more for the first frame (the shader's code built), and the
// frames of the next 9 s half as slow again (3 s more).
Recorded runOf(const char* from, const char* to, bool slowStart) {
    Recorded run{spanOf(from, to), {0}};
    for (std::uint32_t frame = 0; frame < run.span.frameCount; ++frame) {
        const std::uint32_t unit = capture::framePosition(run.span, frame) / patternTimeUnit;
        double seconds = recordedSeconds[unit < 68 ? unit : 67];
        if (slowStart && frame == 0) seconds += 2;
        if (slowStart && frame > 0 && run.elapsed.back() < 11) seconds *= 1.5;
        run.elapsed.push_back(run.elapsed.back() + seconds);
    }
    return run;
}

// The largest relative error of the estimate from its first to the last frame.
double worstError(const Recorded& run) {
    capture::TimeLeft left = capture::timeLeftOf(run.span);
    double worst = 0;
    for (std::uint32_t done = 1; done < run.span.frameCount; ++done) {
        const double estimate = capture::secondsLeft(left, done, run.elapsed[done]);
        if (estimate == capture::stillEstimating) continue;
        const double truth = run.elapsed.back() - run.elapsed[done];
        worst = std::max(worst, std::abs(estimate / truth - 1));
    }
    return worst;
}

TEST(CaptureTimeLeft, WithinAFifthOfARecordedRunOnceItHasAnEstimate) {
    const struct {
        const char* name;
        const char* from;
        const char* to;
        bool slowStart;
    } spans[] = {
        {"the whole song", "", "", false},
        {"shots 5 to 9", "40", "80", false},
        {"shot 5", "40", "48", false},
        {"the whole song, slow to start", "", "", true},
        {"shots 5 to 9, slow to start", "40", "80", true},
        {"shot 5, slow to start", "40", "48", true},
        {"the first shots, slow to start", "", "24", true},
    };
    for (const auto& c : spans) EXPECT_LE(worstError(runOf(c.from, c.to, c.slowStart)), 0.2) << c.name;
    // Frames alone promise far too little for the whole song: the fault the weights mend.
    const Recorded whole = runOf("", "", false);
    double worstByFrames = 0;
    for (std::uint32_t done = whole.span.frameCount / 10; done < whole.span.frameCount; ++done) {
        const double byFrames = whole.elapsed[done] * (whole.span.frameCount - done) / done;
        worstByFrames = std::max(worstByFrames, std::abs(byFrames / (whole.elapsed.back() - whole.elapsed[done]) - 1));
    }
    EXPECT_GT(worstByFrames, 0.5);
}

}  // namespace
