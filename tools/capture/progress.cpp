// How tarnwick-capture shows the progress of a span (see progress.h).
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "program_name.h"

namespace capture {

namespace {

// Width of the bar in characters: done * barWidth / total of them are filled, so 120 of 240 frames
// fills 10.
constexpr int barWidth = 20;

struct Pace {
    double fps = 0;
    bool estimating = false;
    std::string left = "?";  // until the first frame sets a pace
};

// fps is done / seconds; the time left is the caller's estimate when it is at or above 0, else the
// frames left at that pace. For example, 120 of 240 frames in 79 s gives 1.52 fps and 120 / 1.52 ≈
// 79 s, shown as "1:19". With no frame or no time yet, fps stays 0 and left stays "?".
Pace paceOf(std::uint32_t done, std::uint32_t total, double seconds, double secondsLeft) {
    Pace pace;
    // Set before the early return, so a pending estimate is shown even before the first frame is
    // done.
    pace.estimating = secondsLeft == stillEstimating;
    if (done == 0 || seconds <= 0) return pace;
    pace.fps = done / seconds;
    pace.left = formatDuration(secondsLeft >= 0 ? secondsLeft : (total - done) / pace.fps);
    return pace;
}

}  // namespace

std::string formatDuration(double seconds) {
    // Negative seconds clamp to 0, so -3 shows as 0:00.
    const auto whole = static_cast<unsigned long>(seconds > 0 ? seconds : 0);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
    return text;
}

std::string progressBar(std::uint32_t done, std::uint32_t total, double seconds, double secondsLeft) {
    // The 64-bit product keeps done * barWidth from overflowing for large counts; a total of 0
    // draws a full bar instead of dividing by zero.
    const int filled = total ? static_cast<int>(std::uint64_t{done} * barWidth / total) : barWidth;
    char bar[barWidth + 1];
    for (int i = 0; i < barWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[barWidth] = '\0';
    const Pace pace = paceOf(done, total, seconds, secondsLeft);
    const std::string left = pace.estimating ? "estimating" : pace.left + " left";
    char text[160];
    std::snprintf(text, sizeof text, "[%s]  %u/%u frames  %.2f fps  %s elapsed  %s", bar, done, total, pace.fps,
                  formatDuration(seconds).c_str(), left.c_str());
    return text;
}

std::string progressLine(std::uint32_t done, std::uint32_t total, double seconds, double secondsLeft) {
    const Pace pace = paceOf(done, total, seconds, secondsLeft);
    const std::string left = pace.estimating ? "estimating the time left" : "about " + pace.left + " left";
    char text[160];
    std::snprintf(text, sizeof text, "%u of %u frames (%u%%), %.2f frames per second, %s elapsed, %s",
                  done, total, total ? static_cast<unsigned>(std::uint64_t{done} * 100 / total) : 100u, pace.fps,
                  formatDuration(seconds).c_str(), left.c_str());
    return text;
}

std::function<void(std::uint32_t, double)> progressOnStandardError(std::uint32_t total, SecondsLeft secondsLeft) {
    // Decided once when the callback is made, so every later frame is drawn the same way.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    return [terminal, total, secondsLeft = std::move(secondsLeft), lastLine = 0.0,
            lastEstimating = false](std::uint32_t done, double seconds) mutable {
        // With no estimator, -1 makes paceOf take the time left from the frames left at the pace
        // so far.
        const double left = secondsLeft ? secondsLeft(done, seconds) : -1;
        const bool estimating = left == stillEstimating;
        if (terminal) {
            // \r returns to the start of the line and \033[K erases what a longer earlier bar left
            // behind.
            std::fprintf(stderr, "\r%s\033[K", progressBar(done, total, seconds, left).c_str());
        } else if (done == 1 || seconds - lastLine >= 10 || (lastEstimating && !estimating) || done == total) {
            std::fprintf(stderr, "%s: %s\n", process::programName(), progressLine(done, total, seconds, left).c_str());
            lastLine = seconds;
        }
        // Updated on every call, so the line for a newly arrived estimate is written once, on the
        // first call that no longer estimates.
        lastEstimating = estimating;
    };
}

void finishProgress() {
    // The bar is redrawn with no newline, so this ends its line; on a log each line already ends
    // in one.
    if (isatty(STDERR_FILENO) == 1) std::fputs("\n", stderr);
}

}  // namespace capture
