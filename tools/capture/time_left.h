// How long the rest of a span takes to draw: every frame weighed by the
// scene's cost at its moment (shader/scene_cost.h), and the weight still to
// draw taken at the pace the weight drawn so far took. Counting frames alone
// promises far too little: the first shots cost a tenth of the heavy ones.
//
//     const capture::TimeLeft left = capture::timeLeftOf(span);
//     ...after each frame:
//     double seconds = capture::secondsLeft(left, framesDrawn, secondsSoFar);  // < 0: not known yet
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture_args.h"
#include "scene_cost.h"
#include "timing.h"

namespace capture {

struct TimeLeft {
    // weightBefore[i]: the weight of frames 0 to i - 1; frameCount + 1 entries.
    std::vector<double> weightBefore;
};

inline TimeLeft timeLeftOf(const Span& span) {
    TimeLeft left;
    left.weightBefore.reserve(span.frameCount + 1);
    double sum = 0;
    left.weightBefore.push_back(sum);
    for (std::uint32_t frame = 0; frame < span.frameCount; ++frame) {
        sum += scenecost::sceneCostAt(patternTime(framePosition(span, frame)));
        left.weightBefore.push_back(sum);
    }
    return left;
}

// Seconds still to go after `done` frames took `seconds`; -1 before the first frame.
inline double secondsLeft(const TimeLeft& left, std::uint32_t done, double seconds) {
    const std::size_t frames = left.weightBefore.size() - 1;
    if (done >= frames) return 0;
    if (done == 0 || seconds <= 0) return -1;
    const double drawn = left.weightBefore[done];
    return seconds * (left.weightBefore.back() - drawn) / drawn;
}

}  // namespace capture
