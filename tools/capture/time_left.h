// How long the rest of a span takes to draw: every frame weighed by the
// scene's cost at its moment (shader/scene_cost.h), and the weight still to
// draw taken at the pace of the latest half of the time since the first
// frame. Counting frames alone promises far too little: the first shots cost
// a tenth of the heavy ones.
//
// What the pace leaves out, and why:
//   the first frame  the driver turns the shader into machine code as it
//                    draws it: 2 to 5 s on llvmpipe with an empty shader
//                    cache, against 0.03 s for the frame at 480x270. Set
//                    against its weight (0.14) that made the first estimate
//                    of a 17 minute run 8 hours.
//   the older half   a start can run seconds slower than its weight says
//                    (the song is synthesized and ffmpeg starts beside the
//                    first frames), and the machine's load moves while a
//                    long run goes on: the latest half of the time forgets
//                    both and still spans many units of the cost table.
// Until secondsBeforeAnEstimate have passed since the first frame there is no
// estimate (stillEstimating): with 10 s, a start slowed by 3 s still left it
// up to a third off in the runs measured; with 15 s, within a sixth.
//
//     capture::TimeLeft left = capture::timeLeftOf(span);
//     ...after each frame, in order:
//     double seconds = capture::secondsLeft(left, framesDrawn, secondsSoFar);
//     // seconds == capture::stillEstimating: none yet (progress.h shows "estimating")
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "progress.h"
#include "timeline.h"
#include "scene_cost.h"
#include "timing.h"

namespace capture {

inline constexpr double secondsBeforeAnEstimate = 15;

struct TimeLeft {
    // weightBefore[i]: the weight of frames 0 to i - 1; frameCount + 1 entries.
    std::vector<double> weightBefore;
    // Frames done and the seconds they took, as secondsLeft() was told, in order.
    struct Report {
        std::uint32_t done;
        double seconds;
    };
    std::vector<Report> reports;
};

inline TimeLeft timeLeftOf(const Span& span) {
    TimeLeft left;
    left.weightBefore.reserve(span.frameCount + 1);
    double sum = 0;
    left.weightBefore.push_back(sum);
    for (std::uint32_t frame = 0; frame < span.frameCount; ++frame) {
        sum += scenecost::sceneCostAt(timing::patternTime(framePosition(span, frame)));
        left.weightBefore.push_back(sum);
    }
    return left;
}

// Seconds still to go after `done` frames took `seconds`: 0 after the last
// frame, stillEstimating until secondsBeforeAnEstimate past the first. Told
// after every frame, in order (it keeps what it was told).
inline double secondsLeft(TimeLeft& left, std::uint32_t done, double seconds) {
    const std::size_t frames = left.weightBefore.size() - 1;
    if (done >= frames) return 0;
    if (done == 0) return stillEstimating;
    if (left.reports.empty() || done > left.reports.back().done) left.reports.push_back({done, seconds});
    const TimeLeft::Report& first = left.reports.front();
    if (left.reports.size() < 2 || seconds - first.seconds < secondsBeforeAnEstimate) return stillEstimating;
    // The latest half: from the first earlier report at or past its start, or else the last one.
    const double halfway = first.seconds + (seconds - first.seconds) / 2;
    const auto earlier = left.reports.end() - 1;
    auto from = std::lower_bound(left.reports.begin(), earlier, halfway,
                                 [](const TimeLeft::Report& report, double at) { return report.seconds < at; });
    if (from == earlier) --from;
    const double weight = left.weightBefore[done] - left.weightBefore[from->done];
    if (weight <= 0) return stillEstimating;
    return (seconds - from->seconds) * (left.weightBefore.back() - left.weightBefore[done]) / weight;
}

}  // namespace capture
