// A span of the piece captured frame by frame, into a video through ffmpeg
// or into numbered PNG files. Three kinds of work overlap: this thread draws
// the frames (llvmpipe spreads each one over the cores), a writer thread
// hands the finished ones to ffmpeg or encodes them as PNG, and for a video
// the synthesizer renders the song on its own thread while a sound thread
// feeds the span's sound to ffmpeg as fast as ffmpeg takes it, waiting for
// nothing but the song (ffmpeg asks for sound ahead of the picture by as much
// as its codecs buffer; a stop drops the sound past the last frame).
//
// Use: stopOnSignals(), openSpanOutput() before the slow work (so a bad path
// or a missing ffmpeg fails first), openDrawing(), then captureSpan(). A stop
// request (stopSignal set, as the signal handler does) ends the span after
// the current frame and finishes the output with the frames drawn; an output
// that has not finished stopGraceSeconds after the request is ended.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_args.h"
#include "drawing.h"

namespace capture {

// 0, or the signal that asked the span to stop early.
extern volatile std::sig_atomic_t stopSignal;

// Makes the first SIGINT or SIGTERM set stopSignal; a second one ends the
// program at once, removing the temporary files (ffmpeg ends with it).
void stopOnSignals();

// How long a stopped span's output may take to finish before it is ended
// (the help text says so too).
constexpr int stopGraceSeconds = 10;

// Where a span goes: a video or a directory of frames.
class SpanOutput {
public:
    virtual ~SpanOutput() = default;
    virtual bool begin(std::string& error) = 0;
    // Called by the writer thread for frames 0, 1, ... in order.
    virtual bool writeFrame(std::uint32_t frame, const std::vector<unsigned char>& rgb, std::string& error) = 0;
    // After the last frame written (`frames` of them); false leaves no file.
    virtual bool finish(std::uint32_t frames, std::string& error) = 0;
    // Called from another thread when a stop finds the output hung: makes
    // writeFrame() and finish() return, failed. False when nothing can be ended.
    virtual bool end() { return false; }
    // Where the output went, for messages.
    virtual std::string name() const = 0;
};

// The video file (checking that ffmpeg is there) or the frames' directory
// (made when missing). Null with one line in `error` and the exit status in
// `status`.
std::unique_ptr<SpanOutput> openSpanOutput(const Options& options, std::string& error, int& status);

// The song rendered on a thread of its own from construction to destruction,
// once per process (a later one finds it rendered): a video's sound thread
// waits for the renderer, so whatever writes a video holds one meanwhile.
struct SongRender {
    SongRender();
    ~SongRender();
    SongRender(const SongRender&) = delete;
    SongRender& operator=(const SongRender&) = delete;
    std::thread thread;
};

struct SpanResult {
    std::uint32_t framesWritten = 0;
    bool stopped = false;  // by stopSignal, before the span's end
    bool ended = false;    // the video did not finish in stopGraceSeconds and ffmpeg was ended
};

// Frames drawn so far, and seconds since the first one began.
using ProgressReport = std::function<void(std::uint32_t framesDrawn, double seconds)>;

// Draws every frame of options.span and finishes the output; for a video it
// also renders the song (once per process) and waits for it before it
// returns. False with one line in `error` when the output cannot be written
// or ffmpeg fails; nothing is then left of the video (frames already written
// stay).
bool captureSpan(Drawing& drawing, const Options& options, SpanOutput& output, const ProgressReport& progress,
                 SpanResult& result, std::string& error);

}  // namespace capture
