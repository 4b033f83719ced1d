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
#include <thread>
#include <vector>

#include "encoder.h"
#include "pcm.h"
#include "png_writer.h"
#include "safe_output.h"
#include "synth.h"

namespace capture {

volatile std::sig_atomic_t stopSignal = 0;

namespace {

std::mutex songMutex;
std::thread songThread;
bool songStarted = false;

// renderSong runs once per process; every video of the process reads it.
void startSong() {
    std::lock_guard<std::mutex> lock(songMutex);
    if (songStarted) return;
    songStarted = true;
    songThread = std::thread([] { synth::renderSong(synth::soundBuffer); });
}


// The video: ffmpeg writing the safe output's temporary file, fed the frames
// by the writer thread and the sound by its own thread.
class VideoOutput : public SpanOutput {
public:
    VideoOutput(const Options& options, std::string program, std::unique_ptr<tools::SafeOutput> out)
        : options_(options), program_(std::move(program)), out_(std::move(out)) {}

    ~VideoOutput() override {
        stopSound();
        if (encoder_) {
            std::string ignored;
            encoder_->finish(ignored);
        }
    }

    bool begin(std::string& error) override {
        startSong();
        EncoderSetup setup{program_, options_.container, options_.size, options_.span.fps, out_->writePath()};
        encoder_ = Encoder::start(setup, error);
        if (!encoder_) return false;
        soundReleasedTo_ = soundFrom_ = framePosition(options_.span, 0);
        soundThread_ = std::thread([this] { feedSound(); });
        return true;
    }

    bool writeFrame(std::uint32_t frame, const std::vector<unsigned char>& rgb, std::string& error) override {
        releaseSound(framePosition(options_.span, frame + 1), false);
        if (encoder_->writeVideo(rgb.data(), rgb.size())) return true;
        return fail(error);
    }

    bool finish(std::uint32_t frames, std::string& error) override {
        // The picture's end first: ffmpeg takes no more sound until it knows it.
        encoder_->closeVideo();
        releaseSound(framePosition(options_.span, frames), true);
        soundThread_.join();
        if (soundFailed_) return fail(error);
        if (frames == 0) {
            error = "stopped before the first frame: no video written";
            return false;  // ffmpeg, given nothing, is finished by the destructor
        }
        if (!encoder_->finish(error)) return false;
        encoder_.reset();
        return out_->commit(error);
    }

    std::string name() const override { return out_->name(); }

private:
    // The writes fail when ffmpeg has gone: its own words say why.
    bool fail(std::string& error) {
        stopSound();
        if (encoder_->finish(error)) error = "ffmpeg stopped reading before the end";
        return false;
    }

    void releaseSound(std::uint32_t to, bool last) {
        std::lock_guard<std::mutex> lock(soundMutex_);
        soundReleasedTo_ = to;
        soundClosing_ = soundClosing_ || last;
        soundReady_.notify_one();
    }

    // Ends the sound thread early: it is waiting for frames, or its write
    // fails because ffmpeg has gone.
    void stopSound() {
        if (!soundThread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(soundMutex_);
            soundAbandoned_ = true;
            soundReady_.notify_one();
        }
        soundThread_.join();
    }

    // Writes the song's frames [soundFrom_, soundReleasedTo_) as they are
    // released and rendered; frames past the song's end are silence.
    void feedSound() {
        constexpr std::uint32_t chunk = 4096;
        std::vector<float> samples(2 * chunk);
        std::vector<unsigned char> bytes;
        const bool integer24 = soundFormatOf(options_.container) == SoundFormat::integer24;
        std::uint32_t at = soundFrom_;
        for (;;) {
            std::uint32_t to;
            bool closing;
            {
                std::unique_lock<std::mutex> lock(soundMutex_);
                soundReady_.wait(lock, [&] { return soundAbandoned_ || soundClosing_ || soundReleasedTo_ > at; });
                if (soundAbandoned_) return;
                to = soundReleasedTo_;
                closing = soundClosing_;
            }
            while (at < to) {
                const std::uint32_t count = std::min(chunk, to - at);
                const std::uint32_t needed = std::min(at + count, songFrames);
                while (synth::framesWritten.load(std::memory_order_acquire) < needed)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                synth::copyWrittenFrames(synth::soundBuffer, at, count, samples.data());
                bytes.clear();
                const int sampleBytes = integer24 ? 3 : 4;
                for (std::uint32_t i = 0; i < 2 * count; ++i) {
                    const std::uint32_t word = integer24
                                                   ? static_cast<std::uint32_t>(tools::quantizeSample(samples[i], 24))
                                                   : std::bit_cast<std::uint32_t>(samples[i]);
                    for (int b = 0; b < sampleBytes; ++b) bytes.push_back(static_cast<unsigned char>(word >> (8 * b)));
                }
                if (!encoder_->writeAudio(bytes.data(), bytes.size())) {
                    soundFailed_ = true;
                    return;
                }
                at += count;
            }
            if (closing && at >= to) {
                encoder_->closeAudio();
                return;
            }
        }
    }

    const Options& options_;
    std::string program_;
    std::unique_ptr<tools::SafeOutput> out_;
    std::unique_ptr<Encoder> encoder_;
    std::thread soundThread_;
    std::mutex soundMutex_;
    std::condition_variable soundReady_;
    std::uint32_t soundFrom_ = 0;
    std::uint32_t soundReleasedTo_ = 0;
    bool soundClosing_ = false;
    bool soundAbandoned_ = false;
    std::atomic<bool> soundFailed_ = false;
};

// Numbered PNG files in a directory, each one a safe output of its own.
class FramesOutput : public SpanOutput {
public:
    FramesOutput(std::string directory, std::uint32_t frameCount, Size size)
        : directory_(std::move(directory)), size_(size) {
        for (std::uint32_t n = frameCount > 0 ? frameCount - 1 : 0; n >= 10; n /= 10) ++digits_;
        digits_ = std::max(digits_ + 1, 6);
    }

    // Claims the first frame's file, so that an unwritable directory fails now.
    bool claimFirst(std::string& error, int& status) {
        first_ = tools::SafeOutput::open(pathOf(0), error, status);
        return first_ != nullptr;
    }

    bool begin(std::string&) override { return true; }

    bool writeFrame(std::uint32_t frame, const std::vector<unsigned char>& rgb, std::string& error) override {
        int status = 0;
        std::unique_ptr<tools::SafeOutput> out =
            frame == 0 && first_ ? std::move(first_) : tools::SafeOutput::open(pathOf(frame), error, status);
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
    std::unique_ptr<tools::SafeOutput> first_;
};

// The frames drawn and not yet written, at most two, in order.
class FrameQueue {
public:
    // False when the writer has failed and takes no more.
    bool push(std::uint32_t frame, std::vector<unsigned char>& rgb) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || pending_.size() < 2; });
        if (failed_) return false;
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

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::uint32_t, std::vector<unsigned char>>> pending_;
    bool closed_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<SpanOutput> openSpanOutput(const Options& options, std::string& error, int& status) {
    status = tools::exitFailure;
    if (options.mode == Mode::video) {
        const auto program = findFfmpeg();
        if (!program) {
            error = "cannot make a video: no ffmpeg on PATH; install the Debian package ffmpeg "
                    "(apt-get install ffmpeg)";
            return nullptr;
        }
        auto out = tools::SafeOutput::open(options.output, error, status);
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

bool captureSpan(Drawing& drawing, const Options& options, SpanOutput& output, const ProgressReport& progress,
                 SpanResult& result, std::string& error) {
    if (!output.begin(error)) return false;
    FrameQueue queue;
    std::string writeError;
    std::uint32_t written = 0;
    std::thread writer([&] { queue.drain(output, written, writeError); });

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
    writer.join();
    result.framesWritten = written;
    result.stopped = written < options.span.frameCount && !queue.failed();
    if (queue.failed()) {
        error = writeError;
        return false;
    }
    return output.finish(written, error);
}

void waitForSong() {
    std::lock_guard<std::mutex> lock(songMutex);
    if (songThread.joinable()) songThread.join();
}

}  // namespace capture
