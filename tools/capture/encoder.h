// The ffmpeg command-line program as tarnwick-capture's video encoder: raw
// RGB frames go to it through one pipe and the sound track through another,
// and it writes the container. It runs in its own process group, so that a
// Ctrl-C at the terminal reaches only tarnwick-capture, which then ends the
// streams and lets ffmpeg finish the file.
//
// Use: findFfmpeg() before the long work; Encoder::start(); writeVideo() and
// writeAudio() (from one thread each, in any interleaving); finish().
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_args.h"

namespace capture {

// The ffmpeg program on PATH, or empty.
std::optional<std::string> findFfmpeg();

// The sound track's raw form on the pipe: what the container's codec takes
// without a loss we do not choose ourselves.
enum class SoundFormat { float32, integer24 };
SoundFormat soundFormatOf(Container container);

struct EncoderSetup {
    std::string program;  // from findFfmpeg()
    Container container = Container::mp4;
    Size size;
    Decimal fps;
    std::string outputPath;  // where ffmpeg writes (a file, never a stream)
};

class Encoder {
public:
    // Starts ffmpeg. Null with one line in `error` when it cannot be started.
    static std::unique_ptr<Encoder> start(const EncoderSetup& setup, std::string& error);
    ~Encoder();

    // One frame of width x height RGB pixels, rows from the top.
    bool writeVideo(const unsigned char* rgb, std::size_t size);
    // Sound track bytes in soundFormatOf(container), interleaved stereo.
    bool writeAudio(const unsigned char* bytes, std::size_t size);
    void closeVideo();
    void closeAudio();

    // Closes both streams, waits for ffmpeg and returns whether it finished
    // the file; if not, `error` holds its last line of stderr.
    bool finish(std::string& error);

private:
    Encoder() = default;
    pid_t pid_ = -1;
    int videoFd_ = -1;
    int audioFd_ = -1;
    int stderrFd_ = -1;
    std::thread stderrReader_;
    std::mutex lastLineMutex_;
    std::string lastLine_;
};

}  // namespace capture
