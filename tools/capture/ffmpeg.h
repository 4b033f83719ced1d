// Everything tarnwick-capture asks of the ffmpeg command-line program: finding
// it (and the one message when it is missing), the encoder that writes a
// video or a shard in one of the containers (container.h), the reader of a
// shard's tag and the decoder that gives a shard's frames back. Whether a
// file it wrote is whole is read from the file itself (container_check.h).
//
// The encoder: raw RGB frames go to ffmpeg through one pipe and the sound
// track through another, and it writes the container into a descriptor it is
// handed, never by a name, so that nothing it does can make a file that a
// signal's clean-up has already removed. Like every child (child_process.h)
// it runs in its own process group, so that a Ctrl-C at the terminal reaches
// only tarnwick-capture, which then closes the streams and lets ffmpeg
// finish the file; and it is killed when tarnwick-capture ends.
//
// Use: findFfmpeg() before the long work; Encoder::start() from a thread that
// outlives the encoder; writeVideo() and writeSound() (from one thread each,
// neither waiting on the other: ffmpeg reads the two pipes in the order it
// needs); close(). abort() from any thread kills a hung ffmpeg, so that its
// pipes and close() return.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "ffmpeg_output.h"
#include "container.h"
#include "song_samples.h"
#include "timeline.h"

namespace capture {

// The ffmpeg program on PATH. Empty when there is none, with one line in
// `error` that says how to get it, beginning "cannot <what>".
std::optional<std::string> findFfmpeg(const std::string& what, std::string& error);

// The sound track's raw form on the pipe: what the container's codec takes
// without a loss we do not choose ourselves.
tools::SampleFormat soundFormatOf(Container container);

struct EncoderSetup {
    std::string program{};  // from findFfmpeg()
    Container container = Container::mp4;
    Size size{};
    Decimal fps{};
    int outputFd = -1;       // where ffmpeg writes: a new file, a FIFO or a device
    std::string outputName{};  // the output as messages name it
    bool sound = true;       // false: the picture alone (a shard), the sound pipe unread
    std::string tag{};       // "key=value" written into the container's metadata, or empty
};

class Encoder {
public:
    // Starts ffmpeg. Null with one line in `error` when it cannot be started.
    static std::unique_ptr<Encoder> start(const EncoderSetup& setup, std::string& error);
    // Closes the streams and waits for ffmpeg.
    ~Encoder();

    // One frame of width x height RGB pixels, rows from the top.
    bool writeVideo(const unsigned char* rgb, std::size_t size);
    // Sound track bytes in soundFormatOf(container), interleaved stereo. The
    // video ends the file: sound past the last frame is dropped.
    bool writeSound(const unsigned char* bytes, std::size_t size);
    void closeVideoPipe();
    void closeSoundPipe();

    // Kills ffmpeg now; safe from any thread at any time.
    void abort();

    // Closes both streams, waits for ffmpeg and returns whether it finished
    // the file: it exited with 0 and reported no error (ffmpeg exits with 0
    // even when the file's last write failed). If not, `error` holds the line
    // in which ffmpeg named the cause.
    bool close(std::string& error);

private:
    Encoder() = default;
    std::unique_ptr<process::ChildProcess> child_;
    int videoFd_ = -1;
    int soundFd_ = -1;
    int stderrFd_ = -1;
    std::string outputName_;
    std::thread stderrReader_;
    std::mutex linesMutex_;
    std::vector<std::string> lines_;  // what ffmpeg said, the first lines of it
};

// The value of tag `key` in the file at `path`, read back through ffmpeg's
// metadata listing. Empty when the file has none or cannot be read.
std::string readTag(const std::string& program, const std::string& path, const std::string& key);

// The frames of a video file as RGB pixels, decoded by ffmpeg as they are read.
class FrameDecoder {
public:
    // Starts ffmpeg on `path`. Null with one line in `error`.
    static std::unique_ptr<FrameDecoder> start(const std::string& program, const std::string& path,
                                               std::string& error);
    ~FrameDecoder();

    // Fills `rgb` (its size is the frame's) with the next frame; false at the end.
    bool next(std::vector<unsigned char>& rgb);
    // After the last of the `frames` frames a file should hold: whether it
    // ended there (nothing more to decode) and ffmpeg decoded it without
    // fault or a word on its error output; else one line in `error`, naming
    // the file `name` (and ffmpeg's first line, which never reaches ours).
    bool close(const std::string& name, std::uint32_t frames, std::string& error);

private:
    FrameDecoder() = default;
    std::unique_ptr<process::ChildProcess> child_;
    int fd_ = -1;
    int stderrFd_ = -1;
    std::thread stderrReader_;
    std::mutex linesMutex_;
    std::vector<std::string> lines_;  // what ffmpeg said, the first lines of it
};

}  // namespace capture
