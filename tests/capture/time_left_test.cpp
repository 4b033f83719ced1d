// The capture's estimate of the time left (time_left.h) against a recorded
// profile: what each frame of the whole song took at 480x270 and 15 fps.
// From a tenth of the way on the estimate must come within 20% of the time
// that was then left, for the whole song and for a heavy span alone, where
// counting frames alone (the early shots are cheap) is far off.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture_args.h"
#include "time_left.h"
#include "timing.h"

namespace {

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

Recorded runOf(const char* from, const char* to) {
    std::string error;
    Recorded run{*capture::parseSpan(from, to, "15", error), {0}};
    for (std::uint32_t frame = 0; frame < run.span.frameCount; ++frame) {
        const std::uint32_t unit = capture::framePosition(run.span, frame) / patternTimeUnit;
        run.elapsed.push_back(run.elapsed.back() + recordedSeconds[unit < 68 ? unit : 67]);
    }
    return run;
}

// The largest relative error of an estimate from a tenth of the way to the last frame.
template <typename Estimate>
double worstError(const Recorded& run, Estimate estimate) {
    double worst = 0;
    for (std::uint32_t done = run.span.frameCount / 10; done < run.span.frameCount; ++done) {
        const double truth = run.elapsed.back() - run.elapsed[done];
        worst = std::max(worst, std::abs(estimate(done, run.elapsed[done]) / truth - 1));
    }
    return worst;
}

TEST(CaptureTimeLeft, WithinAFifthFromATenthOfTheWayOn) {
    const struct {
        const char* name;
        const char* from;
        const char* to;
    } spans[] = {{"the whole song", "", ""}, {"shots 5 to 9", "40", "80"}, {"shot 5", "40", "48"}};
    for (const auto& c : spans) {
        const Recorded run = runOf(c.from, c.to);
        const capture::TimeLeft left = capture::timeLeftOf(run.span);
        const auto weighed = [&](std::uint32_t done, double seconds) { return capture::secondsLeft(left, done, seconds); };
        EXPECT_LE(worstError(run, weighed), 0.2) << c.name;
    }
    // Frames alone promise far too little for the whole song: the fault the weights mend.
    const Recorded whole = runOf("", "");
    const auto byFrames = [&](std::uint32_t done, double seconds) {
        return seconds * (whole.span.frameCount - done) / done;
    };
    EXPECT_GT(worstError(whole, byFrames), 0.5);
}

TEST(CaptureTimeLeft, EndsAndUnknowns) {
    std::string error;
    const capture::TimeLeft left = capture::timeLeftOf(*capture::parseSpan("10", "12", "15", error));
    EXPECT_LT(capture::secondsLeft(left, 0, 0), 0);  // no pace before the first frame
    EXPECT_EQ(capture::secondsLeft(left, 30, 12.5), 0);
    // Within one unit of pattern time every frame weighs the same.
    EXPECT_DOUBLE_EQ(capture::secondsLeft(left, 10, 5), 10);
}

}  // namespace
