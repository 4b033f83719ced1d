// How tarnwick-capture shows the progress of a span: a bar for a terminal,
// redrawn in place, and a plain line for a log, written after the first
// frame (the pace), every ten seconds and after the last.
//
//   [##########----------]  120/240 frames  1.52 fps  1:19 elapsed  1:19 left
//   tarnwick-capture: 120 of 240 frames (50%), 1.52 frames per second, 1:19 elapsed, about 1:19 left
//   tarnwick-capture: 8 of 240 frames (3%), 0.61 frames per second, 0:13 elapsed, estimating the time left
#pragma once

#include <cstdint>
#include <string>

namespace capture {

// Seconds as M:SS, or H:MM:SS from an hour on (rounded down).
std::string formatDuration(double seconds);

// `secondsLeft` is the caller's estimate (time_left.h); stillEstimating while
// it has none that can be trusted yet; otherwise below 0, the frames left at
// the pace so far.
inline constexpr double stillEstimating = -2;

std::string progressBar(std::uint32_t done, std::uint32_t total, double seconds, double secondsLeft = -1);
std::string progressLine(std::uint32_t done, std::uint32_t total, double seconds, double secondsLeft = -1);

}  // namespace capture
