// Everything tarnwick-capture asks of ffmpeg (see ffmpeg.h).
#include "ffmpeg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace capture {

namespace {

// The child's descriptors: 2 takes the error pipe, 3 and 4 the two input pipes, and
// encoderOutputFd the output, so the arguments can name them as pipe:3, pipe:4 and /dev/fd/5.
constexpr int videoChildFd = 3;
constexpr int soundChildFd = 4;
// Caps lines_ at 32 lines; later lines are still read, so the pipe keeps draining, but they are
// dropped.
constexpr std::size_t keptLines = 32;

// Raw inputs need no probing; left to probe, ffmpeg reads seconds of one
// input before it takes any of the other. -xerror makes a failed last write
// of the file fail the run; -shortest ends the sound with the picture, which
// may have been stopped early while the sound ran ahead.
std::vector<std::string> ffmpegArguments(const EncoderSetup& setup) {
    const bool mp4 = setup.container == Container::mp4;
    std::vector<std::string> args = {
        setup.program, "-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-y",
        "-probesize", "32", "-analyzeduration", "1",
        "-f", "rawvideo", "-pix_fmt", "rgb24",
        "-video_size", std::to_string(setup.size.width) + "x" + std::to_string(setup.size.height),
        "-framerate", fractionText(setup.fps), "-i", "pipe:" + std::to_string(videoChildFd),
    };
    // The second input, hence "1:a:0": stereo at timing::sampleRate, as f32le when soundFormatOf
    // gives float32 (mp4) and s24le otherwise, so the bytes written by writeSound must be in that
    // same format.
    const std::vector<std::string> sound = {
        "-probesize", "32", "-analyzeduration", "1",
        "-f", soundFormatOf(setup.container) == tools::SampleFormat::float32 ? "f32le" : "s24le",
        "-ar", std::to_string(timing::sampleRate), "-ac", "2", "-i", "pipe:" + std::to_string(soundChildFd),
        "-map", "0:v:0", "-map", "1:a:0", "-shortest",
    };
    // Without sound no second -i is given, so ffmpeg never opens the sound pipe and maps only the
    // picture.
    if (setup.sound)
        args.insert(args.end(), sound.begin(), sound.end());
    else
        args.insert(args.end(), {"-map", "0:v:0"});
    // mp4 takes lossy x264 (crf 18, yuv420p) with AAC; any other container is Matroska with FFV1
    // and FLAC, both lossless.
    const std::vector<std::string> codecs =
        mp4 ? std::vector<std::string>{"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
                                       "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"}
            : std::vector<std::string>{"-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgr0",
                                       "-c:a", "flac", "-f", "matroska"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    // The tag goes into one -metadata argument as it stands, so its "key=value" form is the
    // caller's to keep.
    if (!setup.tag.empty()) args.insert(args.end(), {"-metadata", setup.tag});
    // Opened anew from the inherited descriptor: seekable when it is a file,
    // and the same file even once its name is gone.
    args.push_back("file:/dev/fd/" + std::to_string(encoderOutputFd));
    return args;
}

// A thread that reads ffmpeg's error output to its end, keeping its first
// lines: read as it comes, so that ffmpeg never waits on a full pipe.
std::thread keepLines(int fd, std::mutex& mutex, std::vector<std::string>& lines) {
    // The thread holds the mutex and the vector by reference, so their owner must join it before
    // they are destroyed; Encoder::close and ~FrameDecoder both join it first.
    return std::thread([fd, &mutex, &lines] {
        std::string pending;
        char buffer[4096];
        ssize_t n;
        const auto keep = [&](std::string line) {
            // A line ending "\r\n" loses its '\r', and empty lines are never kept, so lines_ holds
            // only lines with text.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard<std::mutex> lock(mutex);
            if (!line.empty() && lines.size() < keptLines) lines.push_back(line);
        };
        // An interrupted read (n < 0 with EINTR) appends nothing and reads again; the loop ends at
        // end of file, which comes only once ffmpeg's copy of the write end is closed.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            pending.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
            for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
                keep(pending.substr(0, newline));
                pending.erase(0, newline + 1);
            }
        }
        // A last line with no newline is kept too; when pending is empty, keep drops it.
        keep(pending);
    });
}

}  // namespace

// An empty PATH entry stands for ".", and "<=" lets a trailing ':' yield one last empty entry:
// "/a::/b:" tries /a, ., /b and . in turn. An unset PATH falls back to "/usr/bin:/bin".
std::optional<std::string> findFfmpeg(const std::string& what, std::string& error) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        const std::string directory = end > start ? directories.substr(start, end - start) : ".";
        const std::string candidate = directory + "/ffmpeg";
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    error = "cannot " + what + ": no ffmpeg on PATH; install the Debian package ffmpeg (apt-get install ffmpeg)";
    return std::nullopt;
}

tools::SampleFormat soundFormatOf(Container container) {
    return container == Container::mp4 ? tools::SampleFormat::float32 : tools::SampleFormat::integer24;
}

std::unique_ptr<Encoder> Encoder::start(const EncoderSetup& setup, std::string& error) {
    int video[2], sound[2], errors[2];
    // The failing makePipe's own message follows the prefix.
    if (!process::makePipe(video, error) || !process::makePipe(sound, error) || !process::makePipe(errors, error)) {
        error = "cannot start ffmpeg: " + error;
        return nullptr;
    }
    std::unique_ptr<Encoder> encoder(new Encoder());
    encoder->videoFd_ = video[1];
    encoder->soundFd_ = sound[1];
    encoder->stderrFd_ = errors[0];
    encoder->outputName_ = setup.outputName;
    encoder->child_ = process::ChildProcess::start(
        {.args = ffmpegArguments(setup),
         .descriptors = {{errors[1], 2}, {video[0], videoChildFd}, {sound[0], soundChildFd},
                         {setup.outputFd, encoderOutputFd}}},
        error);
    // Closing the parent's copies of the child's ends lets ffmpeg see the end of its input only
    // when videoFd_ or soundFd_ is closed, and lets the reader see the end of the file when ffmpeg
    // exits. This is done whether or not the start succeeded.
    for (int* childEnd : {&video[0], &sound[0], &errors[1]}) process::closeDescriptor(*childEnd);
    // With child_ null, the destructor skips close() and only closes stderrFd_.
    if (!encoder->child_) return nullptr;
    encoder->stderrReader_ = keepLines(encoder->stderrFd_, encoder->linesMutex_, encoder->lines_);
    return encoder;
}

Encoder::~Encoder() {
    std::string ignored;
    // The destructor waits for ffmpeg as close() does and drops its error.
    if (child_) close(ignored);
    process::closeDescriptor(stderrFd_);
}

bool Encoder::writeVideo(const unsigned char* rgb, std::size_t size) { return process::writeAll(videoFd_, rgb, size); }

bool Encoder::writeSound(const unsigned char* bytes, std::size_t size) {
    return process::writeAll(soundFd_, bytes, size);
}

void Encoder::closeVideoPipe() { process::closeDescriptor(videoFd_); }

void Encoder::closeSoundPipe() { process::closeDescriptor(soundFd_); }

// Once the child is killed, pending writes fail and the wait in close() returns.
void Encoder::abort() { child_->kill(); }

// The order matters: the inputs are closed first, so that ffmpeg ends the file; then the wait;
// then the join, which returns once ffmpeg's error output has closed.
bool Encoder::close(std::string& error) {
    closeVideoPipe();
    closeSoundPipe();
    std::string how;
    const bool exited = child_->wait(how);
    if (stderrReader_.joinable()) stderrReader_.join();
    process::closeDescriptor(stderrFd_);
    std::lock_guard<std::mutex> lock(linesMutex_);
    // With -loglevel error, any line at all is an error. Exit 0 with a line gives "ffmpeg failed
    // (exit status 0): <first line>".
    if (exited && lines_.empty()) return true;
    if (exited) how = "exit status 0";
    // The first line names the cause; the lines after it are its consequences.
    error = "ffmpeg failed (" + how + ")" + (lines_.empty() ? std::string() : ": " + readableLine(lines_[0], outputName_));
    return false;
}

// The whole listing is read before the wait, so that ffmpeg never blocks on a full pipe. Any
// failure to start or run gives "".
std::string readTag(const std::string& program, const std::string& path, const std::string& key) {
    std::string error;
    int listing[2];
    if (!process::makePipe(listing, error)) return "";
    auto child = process::ChildProcess::start(
        {.args = {program, "-v", "quiet", "-i", "file:" + path, "-f", "ffmetadata", "pipe:1"},
         .descriptors = {{listing[1], 1}}},
        error);
    process::closeDescriptor(listing[1]);
    std::string text;
    char buffer[4096];
    for (std::size_t n; child && (n = process::readFully(listing[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    process::closeDescriptor(listing[0]);
    std::string how;
    // Text already read is dropped when ffmpeg did not exit cleanly.
    if (!child || !child->wait(how)) return "";
    return tagInListing(text, key);
}

std::unique_ptr<FrameDecoder> FrameDecoder::start(const std::string& program, const std::string& path,
                                                  std::string& error) {
    int frames[2], errors[2];
    if (!process::makePipe(frames, error)) return nullptr;
    // The first pipe's two ends are closed before the null return, so a failed start leaves no
    // open descriptor.
    if (!process::makePipe(errors, error)) {
        for (int* end : {&frames[0], &frames[1]}) process::closeDescriptor(*end);
        return nullptr;
    }
    std::unique_ptr<FrameDecoder> decoder(new FrameDecoder());
    decoder->fd_ = frames[0];
    decoder->stderrFd_ = errors[0];
    // -xerror: a frame that does not decode whole (a damaged file) ends the
    // run, where ffmpeg would otherwise say so and go on.
    decoder->child_ = process::ChildProcess::start(
        {.args = {program, "-nostdin", "-v", "error", "-xerror", "-i", "file:" + path, "-map", "0:v:0", "-f",
                  "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
         .descriptors = {{frames[1], 1}, {errors[1], 2}}},
        error);
    for (int* childEnd : {&frames[1], &errors[1]}) process::closeDescriptor(*childEnd);
    if (!decoder->child_) return nullptr;
    decoder->stderrReader_ = keepLines(decoder->stderrFd_, decoder->linesMutex_, decoder->lines_);
    return decoder;
}

FrameDecoder::~FrameDecoder() {
    // Closing fd_ first makes any further write by ffmpeg fail, so it stops instead of blocking.
    process::closeDescriptor(fd_);
    child_.reset();  // killed if still running, so that its error output ends
    if (stderrReader_.joinable()) stderrReader_.join();
    process::closeDescriptor(stderrFd_);
}

bool FrameDecoder::next(std::vector<unsigned char>& rgb) {
    // A short read, for example a partial frame at the end, counts as the end.
    return process::readFully(fd_, rgb.data(), rgb.size()) == rgb.size();
}

bool FrameDecoder::close(const std::string& name, std::uint32_t frames, std::string& error) {
    unsigned char more;
    // One more byte tells whether the file holds more than the expected frames: a result of 0
    // means the output ended there.
    const bool ended = process::readFully(fd_, &more, 1) == 0;
    // Closed before the wait, so that a ffmpeg still writing frames gets a failed write and exits.
    process::closeDescriptor(fd_);
    std::string how;
    const bool exited = child_->wait(how);
    if (stderrReader_.joinable()) stderrReader_.join();
    std::lock_guard<std::mutex> lock(linesMutex_);
    // Clean exit and silence but extra frames gives the frame-count message; a non-zero exit or
    // any line on the error output gives the ffmpeg message instead.
    if (exited && lines_.empty() && ended) return true;
    if (exited && lines_.empty()) {
        error = name + " does not hold the " + std::to_string(frames) + " frames its tag names";
        return false;
    }
    if (exited) how = "exit status 0";
    error = "ffmpeg reading " + name + " failed (" + how + ")" + (lines_.empty() ? std::string() : ": " + readableLine(lines_[0], name));
    return false;
}

}  // namespace capture
