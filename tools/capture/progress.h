// How tarnwick-capture shows the progress of a span on standard error: a bar
// when it is a terminal, redrawn in place, and else a plain line for a log
// (after the program's name), written after the first frame (the pace), every
// ten seconds, when the first estimate of the time left comes and after the
// last.
//
//   [##########----------]  120/240 frames  1.52 fps  1:19 elapsed  1:19 left
//   tarnwick-capture: 120 of 240 frames (50%), 1.52 frames per second, 1:19 elapsed, about 1:19 left
//   tarnwick-capture: 8 of 240 frames (3%), 0.61 frames per second, 0:13 elapsed, estimating the time left
//
// Use: runPipeline(source, sink, progressOnStandardError(frames, secondsLeftNow), error);
// then finishProgress().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace capture {

// Seconds as M:SS, or H:MM:SS from an hour on (rounded down).
std::string formatDuration(double seconds);

// `secondsLeft` is the caller's estimate (time_left.h); stillEstimating while
// it has none that can be trusted yet; otherwise below 0, the frames left at
// the pace so far.
inline constexpr double stillEstimating = -2;

// The bar, and the log's line without the program's name, which
// progressOnStandardError() puts before it.
std::string progressBar(std::uint32_t done, std::uint32_t total, double seconds, double secondsLeft = -1);
std::string progressLine(std::uint32_t done, std::uint32_t total, double seconds, double secondsLeft = -1);

// An estimate of the seconds a run has left after `framesTaken` frames took
// `seconds` (time_left.h), stillEstimating until it has one.
using SecondsLeft = std::function<double(std::uint32_t framesTaken, double seconds)>;

// The progress a person sees, as a pipeline's progress report (pipeline.h)
// of `total` frames: the bar on a terminal, else the line at the times above,
// with the time left from `secondsLeft`, or without one from the frames left
// at the pace so far. finishProgress() ends the bar's line.
std::function<void(std::uint32_t framesTaken, double seconds)> progressOnStandardError(
    std::uint32_t total, SecondsLeft secondsLeft = nullptr);
void finishProgress();

}  // namespace capture
