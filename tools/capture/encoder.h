// The ffmpeg command-line program as tarnwick-capture's video encoder: raw
// RGB frames go to it through one pipe and the sound track through another,
// and it writes the container into a descriptor it is handed, never by a
// name, so that nothing it does can make a file that a signal's clean-up has
// already removed. It runs in its own process group, so that a Ctrl-C at the
// terminal reaches only tarnwick-capture, which then ends the streams and lets
// ffmpeg finish the file; and it is killed when tarnwick-capture ends, however
// that happens.
//
// Use: findFfmpeg() before the long work; Encoder::start() from a thread that
// outlives the encoder; writeVideo() and writeAudio() (from one thread each,
// neither waiting on the other: ffmpeg reads the two pipes in the order it
// needs); finish(). end() from any thread kills a hung ffmpeg, so that its
// pipes and finish() return.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_args.h"
#include "song_samples.h"

namespace capture {

// The ffmpeg program on PATH, or empty.
std::optional<std::string> findFfmpeg();

// The sound track's raw form on the pipe: what the container's codec takes
// without a loss we do not choose ourselves.
tools::SampleFormat soundFormatOf(Container container);

struct EncoderSetup {
    std::string program;  // from findFfmpeg()
    Container container = Container::mp4;
    Size size;
    Decimal fps;
    int outputFd = -1;       // where ffmpeg writes: a new file, a FIFO or a device
    std::string outputName;  // the output as messages name it
    bool sound = true;       // false: the picture alone (a shard), the sound pipe unread
    std::string tag;         // "key=value" written into the container's metadata, or empty
};

class Encoder {
public:
    // Starts ffmpeg. Null with one line in `error` when it cannot be started.
    static std::unique_ptr<Encoder> start(const EncoderSetup& setup, std::string& error);
    ~Encoder();

    // One frame of width x height RGB pixels, rows from the top.
    bool writeVideo(const unsigned char* rgb, std::size_t size);
    // Sound track bytes in soundFormatOf(container), interleaved stereo. The
    // video ends the file: sound past the last frame is dropped.
    bool writeAudio(const unsigned char* bytes, std::size_t size);
    void closeVideo();
    void closeAudio();

    // Kills ffmpeg now; safe from any thread at any time.
    void end();

    // Closes both streams, waits for ffmpeg and returns whether it finished
    // the file: it exited with 0 and reported no error (ffmpeg exits with 0
    // even when the file's last write failed). If not, `error` holds the line
    // in which ffmpeg named the cause.
    bool finish(std::string& error);

private:
    Encoder() = default;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool ended_ = false;
    std::mutex processMutex_;  // between end() and the reaping of the process
    int videoFd_ = -1;
    int audioFd_ = -1;
    int stderrFd_ = -1;
    std::string outputName_;
    std::thread stderrReader_;
    std::mutex linesMutex_;
    std::vector<std::string> lines_;  // what ffmpeg said, the first lines of it
};

// Whether the file behind `fd` is a whole container of its kind: its
// top-level parts fill it exactly, as they do only once ffmpeg has written
// its end. False with the reason in `why`.
bool isWholeContainer(int fd, Container container, std::string& why);

}  // namespace capture
