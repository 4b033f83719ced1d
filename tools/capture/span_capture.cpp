// A span of the piece captured frame by frame (see span_capture.h).
#include "span_capture.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "encoder.h"
#include "png_writer.h"
#include "exit_status.h"
#include "safe_output.h"
#include "song_samples.h"
#include "synth.h"

namespace capture {

volatile std::sig_atomic_t stopSignal = 0;

namespace {

extern "C" void onStopSignal(int signal) {
    if (!stopSignal) {
        stopSignal = signal;
        return;
    }
    process::removeTemporaryFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// renderSong runs once per process; the first video starts it and waits for it.
std::atomic<bool> songStarted = false;

// The video: ffmpeg writing the safe output's file, fed the frames by the
// writer thread and the sound by its own thread.
class VideoOutput : public SpanOutput {
public:
    VideoOutput(const Options& options, std::string program, std::unique_ptr<process::SafeOutput> out)
        : options_(options), program_(std::move(program)), out_(std::move(out)) {}

    ~VideoOutput() override { stopSound(0); }

    bool begin(std::string& error) override {
        const EncoderSetup setup{.program = program_, .container = options_.container, .size = options_.size,
                                 .fps = options_.span.fps, .outputFd = out_->descriptor(), .outputName = out_->name(),
                                 .sound = true, .tag = {}};
        encoder_ = Encoder::start(setup, error);
        if (!encoder_) return false;
        soundThread_ = std::thread([this] { feedSound(); });
        return true;
    }

    bool writeFrame(std::uint32_t, const std::vector<unsigned char>& rgb, std::string& error) override {
        if (encoder_->writeVideo(rgb.data(), rgb.size())) return true;
        return fail(error);
    }

    bool finish(std::uint32_t frames, std::string& error) override {
        encoder_->closeVideo();
        // The sound at least as far as the picture; ffmpeg drops what is past it.
        stopSound(framePosition(options_.span, frames));
        if (frames == 0) {
            error = "stopped before the first frame: no video written";
            return false;  // ffmpeg, given nothing, is finished by the destructor
        }
        if (!encoder_->finish(error)) return false;
        std::string why;
        if (out_->writesNewFile() && !isWholeContainer(out_->descriptor(), options_.container, why)) {
            error = "ffmpeg reported success, but " + why + ": no video written";
            return false;
        }
        return out_->commit(error);
    }

    bool end() override {
        if (encoder_) encoder_->end();
        return encoder_ != nullptr;
    }

    std::string name() const override { return out_->name(); }

private:
    // The writes fail when ffmpeg has gone: its own words say why.
    bool fail(std::string& error) {
        stopSound(0);
        if (encoder_->finish(error)) error = "ffmpeg stopped reading before the end";
        return false;
    }

    // Lets the sound thread end once it has written the frames before `end`,
    // and waits for it.
    void stopSound(std::uint32_t end) {
        if (!soundThread_.joinable()) return;
        soundEnd_ = std::min(soundEnd_.load(), end);
        soundThread_.join();
    }

    // The span's sound, as far as soundEnd_, as fast as ffmpeg reads it.
    void feedSound() {
        tools::writeSongSamples(framePosition(options_.span, 0), soundEnd_, soundFormatOf(options_.container),
                                [this](const std::uint8_t* bytes, std::size_t size, std::uint32_t first,
                                       std::uint32_t end) {
                                    return first < soundEnd_ && encoder_->writeAudio(bytes, size) &&
                                           end < soundEnd_;
                                });
        encoder_->closeAudio();
    }

    const Options& options_;
    std::string program_;
    std::unique_ptr<process::SafeOutput> out_;
    std::unique_ptr<Encoder> encoder_;
    std::thread soundThread_;
    std::atomic<std::uint32_t> soundEnd_ = framePosition(options_.span, options_.span.frameCount);
};

// Numbered PNG files in a directory, each one a safe output of its own under
// a name the tool chose: whatever stands there is replaced, never followed.
class FramesOutput : public SpanOutput {
public:
    FramesOutput(std::string directory, std::uint32_t frameCount, Size size)
        : directory_(std::move(directory)), size_(size) {
        for (std::uint32_t n = frameCount > 0 ? frameCount - 1 : 0; n >= 10; n /= 10) ++digits_;
        digits_ = std::max(digits_ + 1, 6);
    }

    // Claims the first frame's file, so that an unwritable directory fails now.
    bool claimFirst(std::string& error, int& status) {
        first_ = process::SafeOutput::open(pathOf(0), error, status, process::Name::own);
        return first_ != nullptr;
    }

    bool begin(std::string&) override { return true; }

    bool writeFrame(std::uint32_t frame, const std::vector<unsigned char>& rgb, std::string& error) override {
        int status = 0;
        std::unique_ptr<process::SafeOutput> out =
            frame == 0 && first_ ? std::move(first_)
                                 : process::SafeOutput::open(pathOf(frame), error, status, process::Name::own);
        if (!out) return false;
        const std::vector<unsigned char> png = encodePng(rgb.data(), size_.width, size_.height, 3);
        if (png.empty()) {
            error = "could not encode the PNG of frame " + std::to_string(frame);
            return false;
        }
        return out->write(png.data(), png.size(), error) && out->commit(error);
    }

    bool finish(std::uint32_t frames, std::string& error) override {
        if (frames > 0) return true;
        error = "stopped before the first frame: no frame written";
        return false;
    }

    std::string name() const override { return "'" + directory_ + "'"; }

private:
    std::string pathOf(std::uint32_t frame) const {
        std::string number = std::to_string(frame);
        number.insert(0, static_cast<std::size_t>(std::max(0, digits_ - static_cast<int>(number.size()))), '0');
        return directory_ + "/" + number + ".png";
    }

    std::string directory_;
    Size size_;
    int digits_ = 0;
    std::unique_ptr<process::SafeOutput> first_;
};

// The frames drawn and not yet written, at most two, in order.
class FrameQueue {
public:
    // False when the writer has failed and takes no more, or a stop is asked
    // for while the writer is busy (a signal handler cannot wake this wait).
    bool push(std::uint32_t frame, std::vector<unsigned char>& rgb) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!failed_ && pending_.size() >= 2 && !stopSignal)
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        if (failed_ || pending_.size() >= 2) return false;
        pending_.emplace_back(frame, std::move(rgb));
        changed_.notify_all();
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // Runs on the writer thread until the queue is closed and empty or a write fails.
    void drain(SpanOutput& output, std::uint32_t& written, std::string& error) {
        for (;;) {
            std::pair<std::uint32_t, std::vector<unsigned char>> next;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return closed_ || !pending_.empty(); });
                if (pending_.empty()) return;
                next = std::move(pending_.front());
            }
            const bool ok = output.writeFrame(next.first, next.second, error);
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.pop_front();
            if (!ok) {
                failed_ = true;
                changed_.notify_all();
                return;
            }
            ++written;
            changed_.notify_all();
        }
    }
    bool failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }
    // The writer's last word, after it has also finished the output.
    void writerDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        writerDone_ = true;
        changed_.notify_all();
    }
    // Waits until writerDone(), or `until`; whether it came.
    bool waitWriterDone(std::chrono::steady_clock::time_point until) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_until(lock, until, [&] { return writerDone_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::uint32_t, std::vector<unsigned char>>> pending_;
    bool closed_ = false;
    bool failed_ = false;
    bool writerDone_ = false;
};

}  // namespace

std::unique_ptr<SpanOutput> openSpanOutput(const Options& options, std::string& error, int& status) {
    status = process::exitFailure;
    if (options.mode == Mode::video) {
        const auto program = findFfmpeg();
        if (!program) {
            error = "cannot make a video: no ffmpeg on PATH; install the Debian package ffmpeg "
                    "(apt-get install ffmpeg)";
            return nullptr;
        }
        auto out = process::SafeOutput::open(options.output, error, status);
        if (!out) return nullptr;
        return std::make_unique<VideoOutput>(options, *program, std::move(out));
    }
    struct stat info;
    if (stat(options.output.c_str(), &info) != 0) {
        if (mkdir(options.output.c_str(), 0777) != 0) {
            error = "cannot make the directory '" + options.output + "': " + std::strerror(errno);
            return nullptr;
        }
    } else if (!S_ISDIR(info.st_mode)) {
        error = "cannot write frames into '" + options.output + "': it is not a directory";
        return nullptr;
    }
    auto frames = std::make_unique<FramesOutput>(options.output, options.span.frameCount, options.size);
    if (!frames->claimFirst(error, status)) return nullptr;
    return frames;
}

void stopOnSignals() {
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);  // a write to a gone ffmpeg fails, and ffmpeg says why
}

SongRender::SongRender() {
    if (!songStarted.exchange(true)) thread = std::thread([] { synth::renderSong(synth::soundBuffer); });
}

SongRender::~SongRender() {
    if (thread.joinable()) thread.join();
}

bool captureSpan(Drawing& drawing, const Options& options, SpanOutput& output, const ProgressReport& progress,
                 SpanResult& result, std::string& error) {
    std::optional<SongRender> song;
    if (options.mode == Mode::video) song.emplace();

    if (!output.begin(error)) return false;
    FrameQueue queue;
    std::string writeError, finishError;
    std::uint32_t written = 0;
    bool finished = false;
    std::thread writer([&] {
        queue.drain(output, written, writeError);
        // The output's end, here too, so that a stop can bound it.
        if (!queue.failed()) finished = output.finish(written, finishError);
        queue.writerDone();
    });

    const auto start = std::chrono::steady_clock::now();
    std::vector<unsigned char> rgb;
    std::uint32_t drawn = 0;
    while (drawn < options.span.frameCount && !stopSignal) {
        drawFrame(drawing, framePosition(options.span, drawn), rgb);
        if (!queue.push(drawn, rgb)) break;
        ++drawn;
        progress(drawn, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    queue.close();
    // After a stop, the output has a grace period to finish; then it is ended.
    auto endAt = std::chrono::steady_clock::time_point::max();
    while (!queue.waitWriterDone(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
        const auto now = std::chrono::steady_clock::now();
        if (!stopSignal || result.ended) continue;
        if (endAt == std::chrono::steady_clock::time_point::max()) endAt = now + std::chrono::seconds(stopGraceSeconds);
        if (now >= endAt) result.ended = output.end();
    }
    writer.join();
    result.framesWritten = written;
    result.stopped = written < options.span.frameCount && !queue.failed() && stopSignal;
    if (result.ended) {
        error = "ffmpeg did not finish the video within " + std::to_string(stopGraceSeconds) +
                " s of the stop and was ended: no video written";
        return false;
    }
    if (queue.failed()) {
        error = writeError;
        return false;
    }
    error = finishError;
    return finished;
}

}  // namespace capture
