// How long a stopped run's sink may take to close before it is aborted: the
// pipeline waits this long after a stop, the help text tells the person, and
// the tests wait for it. A header of its own, so that the request's help text
// says it without taking in the pipeline.
//
//     const auto abortAt = stoppedAt + std::chrono::seconds(capture::stopGraceSeconds);
#pragma once

namespace capture {

inline constexpr int stopGraceSeconds = 10;

}  // namespace capture
