// Where tarnwick-capture's frames go (see sinks.h).
#include "sinks.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "command_line.h"
#include "container_check.h"
#include "exit_status.h"
#include "ffmpeg.h"
#include "png_writer.h"
#include "safe_output.h"
#include "shard_files.h"
#include "song_samples.h"
#include "synth.h"

namespace capture {

namespace {

// A frame as a PNG file written through `out`, committed when whole.
bool writePng(process::SafeOutput& out, const std::vector<unsigned char>& rgb, Size size, std::uint32_t frame,
              std::string& error) {
    const std::vector<unsigned char> png = encodePng(rgb.data(), size.width, size.height, 3);
    if (png.empty()) {
        error = "could not encode the PNG of frame " + std::to_string(frame);
        return false;
    }
    return out.write(png.data(), png.size(), error) && out.commit(error);
}

// A still: one PNG file, or standard output.
class PngFile : public FrameSink {
public:
    PngFile(std::unique_ptr<process::SafeOutput> out, Size size) : out_(std::move(out)), size_(size) {}

    bool start(std::string&) override { return true; }

    bool write(std::uint32_t frame, const std::vector<unsigned char>& rgb, std::string& error) override {
        written_ = writePng(*out_, rgb, size_, frame, error);
        return written_;
    }

    bool close(std::uint32_t, std::string& error) override {
        if (!written_) error = "stopped before the frame was drawn: no image written";
        return written_;
    }

    std::string kind() const override { return "image"; }
    std::string name() const override { return out_->name(); }

private:
    std::unique_ptr<process::SafeOutput> out_;
    Size size_;
    bool written_ = false;
};

// Numbered PNG files in a folder, each one a safe output of its own under a
// name the tool chose: whatever stands there is replaced, never followed.
class NumberedPngs : public FrameSink {
public:
    NumberedPngs(std::string folder, std::uint32_t frameCount, Size size) : folder_(std::move(folder)), size_(size) {
        for (std::uint32_t n = frameCount > 0 ? frameCount - 1 : 0; n >= 10; n /= 10) ++digits_;
        digits_ = std::max(digits_ + 1, 6);
    }

    // Claims the first frame's file, so that an unwritable folder fails now.
    bool claimFirst(std::string& error, int& status) {
        first_ = process::SafeOutput::open(pathOf(0), error, status, process::Name::own);
        return first_ != nullptr;
    }

    bool start(std::string&) override { return true; }

    bool write(std::uint32_t frame, const std::vector<unsigned char>& rgb, std::string& error) override {
        int status = 0;
        std::unique_ptr<process::SafeOutput> out =
            frame == 0 && first_ ? std::move(first_)
                                 : process::SafeOutput::open(pathOf(frame), error, status, process::Name::own);
        return out && writePng(*out, rgb, size_, frame, error);
    }

    bool close(std::uint32_t frames, std::string& error) override {
        if (frames > 0) return true;
        error = "stopped before the first frame: no frame written";
        return false;
    }

    std::string kind() const override { return "frames"; }
    std::string name() const override { return "'" + folder_ + "'"; }

private:
    std::string pathOf(std::uint32_t frame) const {
        std::string number = std::to_string(frame);
        number.insert(0, static_cast<std::size_t>(std::max(0, digits_ - static_cast<int>(number.size()))), '0');
        return folder_ + "/" + number + ".png";
    }

    std::string folder_;
    Size size_;
    int digits_ = 0;
    std::unique_ptr<process::SafeOutput> first_;
};

// renderSong runs once per process; the first video starts it and waits for it.
std::atomic<bool> songStarted = false;

// A video, or a shard: ffmpeg writing the safe output's file, fed the frames
// by the writer thread and, for a video, the song's sound by a thread of its
// own, as fast as ffmpeg takes it, waiting for nothing but the song (ffmpeg
// asks for sound ahead of the picture by as much as its codecs buffer; a stop
// drops the sound past the last frame).
class EncodedFile : public FrameSink {
public:
    // `wholeAs`: what the file is called where it is written whole or not at
    // all ("join", "shard"), or null for a video that keeps a stop's frames.
    EncodedFile(EncoderSetup setup, std::unique_ptr<process::SafeOutput> out, Span span, const char* wholeAs,
                std::string kind)
        : setup_(std::move(setup)), out_(std::move(out)), span_(span), wholeAs_(wholeAs), kind_(std::move(kind)) {
        setup_.outputFd = out_->descriptor();
        setup_.outputName = out_->name();
    }

    ~EncodedFile() override {
        // Ended without a close (its source failed), ffmpeg may be waiting
        // for a frame while the sound thread waits for ffmpeg to read: ended
        // first, so that both return. After a close it has ended already.
        if (encoder_) encoder_->abort();
        stopSound(0);
        encoder_.reset();
        if (song_.joinable()) song_.join();
    }

    bool start(std::string& error) override {
        if (setup_.sound && !songStarted.exchange(true)) song_ = std::thread([] { synth::renderSong(synth::soundBuffer); });
        encoder_ = Encoder::start(setup_, error);
        if (!encoder_) return false;
        if (setup_.sound) soundThread_ = std::thread([this] { feedSound(); });
        return true;
    }

    bool write(std::uint32_t, const std::vector<unsigned char>& rgb, std::string& error) override {
        if (encoder_->writeVideo(rgb.data(), rgb.size())) return true;
        // The writes fail when ffmpeg has gone: its own words say why.
        stopSound(0);
        if (encoder_->close(error)) error = "ffmpeg stopped reading before the end";
        return false;
    }

    bool close(std::uint32_t frames, std::string& error) override {
        encoder_->closeVideoPipe();
        // The sound at least as far as the picture; ffmpeg drops what is past it.
        stopSound(framePosition(span_, frames));
        if (wholeAs_ && frames < span_.frameCount) {
            error = "stopped after " + std::to_string(frames) + " of " + std::to_string(span_.frameCount) +
                    " frames: a " + wholeAs_ + " is written whole or not at all, so none was written";
            encoder_->abort();
            return false;
        }
        if (frames == 0) {
            error = "stopped before the first frame: no " + kind_ + " written";
            return false;  // ffmpeg, given nothing, is closed with the encoder
        }
        if (!encoder_->close(error)) return false;
        std::string why;
        if (out_->writesNewFile() && !isWholeContainer(out_->descriptor(), setup_.container, why)) {
            error = "ffmpeg reported success, but " + why + ": no " + kind_ + " written";
            return false;
        }
        return out_->commit(error);
    }

    std::optional<std::string> abort() override {
        if (!encoder_) return std::nullopt;
        encoder_->abort();
        return "ffmpeg";
    }

    std::string kind() const override { return kind_; }
    std::string name() const override { return out_->name(); }

private:
    // Lets the sound thread end once it has written the frames before `end`,
    // and waits for it.
    void stopSound(std::uint32_t end) {
        if (!soundThread_.joinable()) return;
        soundEnd_ = std::min(soundEnd_.load(), end);
        soundThread_.join();
    }

    // The span's sound, as far as soundEnd_, as fast as ffmpeg reads it.
    void feedSound() {
        tools::writeSongSamples(framePosition(span_, 0), soundEnd_, soundFormatOf(setup_.container),
                                [this](const std::uint8_t* bytes, std::size_t size, std::uint32_t first,
                                       std::uint32_t end) {
                                    return first < soundEnd_ && encoder_->writeSound(bytes, size) && end < soundEnd_;
                                });
        encoder_->closeSoundPipe();
    }

    EncoderSetup setup_;
    std::unique_ptr<process::SafeOutput> out_;
    Span span_;
    const char* wholeAs_;
    std::string kind_;
    std::thread song_;
    std::unique_ptr<Encoder> encoder_;
    std::thread soundThread_;
    std::atomic<std::uint32_t> soundEnd_ = framePosition(span_, span_.frameCount);
};

// A shard: its encoded file, and the progress file beside it.
class ShardFile : public FrameSink {
public:
    ShardFile(std::unique_ptr<EncodedFile> file, std::string progressPath, std::uint32_t frameCount,
              std::uint32_t spanFrames, SinkNote note)
        : file_(std::move(file)), progressPath_(std::move(progressPath)), frameCount_(frameCount),
          spanFrames_(spanFrames), note_(std::move(note)) {}

    // A shard that ends without its file says so in its progress file.
    ~ShardFile() override {
        file_.reset();
        if (!done_) writeProgress(stopped_ ? "stopped" : "failed");
    }

    bool start(std::string& error) override {
        if (!file_->start(error)) return false;
        writeProgress("drawing");
        return true;
    }

    bool write(std::uint32_t frame, const std::vector<unsigned char>& rgb, std::string& error) override {
        if (!file_->write(frame, rgb, error)) return false;
        ++written_;
        if (std::chrono::steady_clock::now() - lastProgress_ >= std::chrono::seconds(1)) writeProgress("drawing");
        return true;
    }

    bool close(std::uint32_t frames, std::string& error) override {
        stopped_ = frames < frameCount_;
        done_ = file_->close(frames, error);
        if (done_) writeProgress("done");
        return done_;
    }

    std::optional<std::string> abort() override { return file_->abort(); }
    std::string kind() const override { return file_->kind(); }
    std::string name() const override { return file_->name(); }

private:
    // Replaced whole, so that a reader never sees half a line; a failure here
    // costs only the report, never the shard.
    void writeProgress(const char* state) {
        lastProgress_ = std::chrono::steady_clock::now();
        const std::string line = shardProgressLine(state, written_, frameCount_, spanFrames_);
        std::string error;
        int status = 0;
        auto out = process::SafeOutput::open(progressPath_, error, status);
        if ((!out || !out->write(line.data(), line.size(), error) || !out->commit(error)) && note_)
            note_("no progress file: " + error);
    }

    std::unique_ptr<EncodedFile> file_;
    std::string progressPath_;
    std::uint32_t frameCount_;
    std::uint32_t spanFrames_;
    SinkNote note_;
    std::uint32_t written_ = 0;
    std::chrono::steady_clock::time_point lastProgress_;
    bool done_ = false;
    bool stopped_ = false;
};

}  // namespace

std::unique_ptr<FrameSink> openPngFile(const std::string& path, Size size, std::string& error, int& status) {
    auto out = process::SafeOutput::open(path, error, status);
    if (!out) return nullptr;
    return std::make_unique<PngFile>(std::move(out), size);
}

std::unique_ptr<FrameSink> openNumberedPngs(const std::string& folder, std::uint32_t frameCount, Size size,
                                            std::string& error, int& status) {
    status = process::exitFailure;
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) {
        if (mkdir(folder.c_str(), 0777) != 0) {
            error = "cannot make the directory " + process::quoted(folder) + ": " + std::strerror(errno);
            return nullptr;
        }
    } else if (!S_ISDIR(info.st_mode)) {
        error = "cannot write frames into " + process::quoted(folder) + ": it is not a directory";
        return nullptr;
    }
    auto frames = std::make_unique<NumberedPngs>(folder, frameCount, size);
    if (!frames->claimFirst(error, status)) return nullptr;
    return frames;
}

std::unique_ptr<FrameSink> openVideoFile(const VideoFile& video, std::string& error, int& status) {
    status = process::exitFailure;
    const auto program = findFfmpeg(video.wholeOnly ? "join" : "make a video", error);
    if (!program) return nullptr;
    auto out = process::SafeOutput::open(video.path, error, status);
    if (!out) return nullptr;
    const EncoderSetup setup{
        .program = *program, .container = video.container, .size = video.size, .fps = video.span.fps};
    return std::make_unique<EncodedFile>(setup, std::move(out), video.span, video.wholeOnly ? "join" : nullptr,
                                         "video");
}

std::unique_ptr<FrameSink> openShardFile(const std::string& folder, const Span& span, Shard shard, Size size,
                                         SinkNote note, std::string& error, int& status) {
    status = process::exitFailure;
    const auto program = findFfmpeg("make a shard", error);
    if (!program) return nullptr;
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (failure) {
        error = "cannot make the folder " + process::quoted(folder) + ": " + failure.message();
        return nullptr;
    }
    const std::string prefix = folder + "/";
    // The shard's name is the tool's own: whatever stands there is replaced, never followed.
    auto out = process::SafeOutput::open(prefix + shardFileName(shard), error, status, process::Name::own);
    if (!out) return nullptr;
    const Span part = shardSpan(span, shard);
    const EncoderSetup setup{.program = *program, .container = Container::mkv, .size = size, .fps = span.fps,
                             .sound = false, .tag = std::string(shardTagKey) + "=" + shardIdentity(span, size, shard)};
    auto file = std::make_unique<EncodedFile>(setup, std::move(out), part, "shard", "shard");
    return std::make_unique<ShardFile>(std::move(file), prefix + shardProgressName(shard), part.frameCount,
                                       span.frameCount, std::move(note));
}

}  // namespace capture
