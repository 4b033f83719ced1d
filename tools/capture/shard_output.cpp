// Where a shard of a span goes (see shard_output.h).
#include "shard_output.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "encoder.h"
#include "exit_status.h"
#include "safe_output.h"
#include "shard.h"

namespace capture {

namespace {

// One shard as a SpanOutput. begin() starts ffmpeg writing Matroska without sound into the safe
// output. writeFrame() feeds and counts the frames, and finish() commits the file only when all
// frameCount_ frames are in. The progress file follows each step, and the destructor reports a
// shard that never reached "done".
class ShardOutput : public SpanOutput {
public:
    ShardOutput(std::string program, std::unique_ptr<process::SafeOutput> out, std::string progressPath,
                Size size, Decimal fps, std::uint32_t frameCount, std::uint32_t spanFrames, std::string identity)
        : program_(std::move(program)), out_(std::move(out)), progressPath_(std::move(progressPath)), size_(size),
          fps_(fps), frameCount_(frameCount), spanFrames_(spanFrames), identity_(std::move(identity)) {}

    // A shard that ends without its file says so in its progress file.
    ~ShardOutput() override {
        encoder_.reset();
        // done_ is set only after the commit, so any earlier return, including a failed ffmpeg or
        // commit, leaves "failed"; stoppedEarly_ turns it into "stopped" when finish saw fewer
        // frames than the shard holds.
        if (!done_) writeProgress(stoppedEarly_ ? "stopped" : "failed");
    }

    // The video's own encoder, without sound: the same descriptor hand-over,
    // the same checks of what ffmpeg said and wrote.
    bool begin(std::string& error) override {
        // The tag reads shardTagKey=identity, the value the join later reads back and compares
        // with the identity it expects for this shard.
        const EncoderSetup setup{.program = program_, .container = Container::mkv, .size = size_, .fps = fps_,
                                 .outputFd = out_->descriptor(), .outputName = out_->name(), .sound = false,
                                 .tag = std::string(shardTagKey) + "=" + identity_};
        encoder_ = Encoder::start(setup, error);
        if (!encoder_) return false;
        writeProgress("drawing");
        return true;
    }

    bool writeFrame(std::uint32_t, const std::vector<unsigned char>& rgb, std::string& error) override {
        if (!encoder_->writeVideo(rgb.data(), rgb.size())) {
            // A refused write means ffmpeg has gone: finish() gives ffmpeg's own words, and only
            // when it still claims success is the generic reason put in their place.
            if (encoder_->finish(error)) error = "ffmpeg stopped reading before the end";
            return false;
        }
        ++written_;
        const auto now = std::chrono::steady_clock::now();
        // Every writeProgress resets lastProgress_, so at 60 fps the file is rewritten about once
        // every 60 frames.
        if (now - lastProgress_ >= std::chrono::seconds(1)) writeProgress("drawing");
        return true;
    }

    bool finish(std::uint32_t frames, std::string& error) override {
        // frames is how many the capture handed over: 240 of a 250-frame shard sets stoppedEarly_
        // and ends ffmpeg without any commit.
        if (frames < frameCount_) {
            stoppedEarly_ = true;
            error = "stopped after " + std::to_string(frames) + " of " + std::to_string(frameCount_) +
                    " frames: a shard is written whole or not at all, so none was written";
            encoder_->end();
            return false;
        }
        if (!encoder_->finish(error)) return false;
        std::string why;
        // ffmpeg's success is not taken as proof: a newly written file must also hold a whole
        // Matroska container before it is committed.
        if (out_->writesNewFile() && !isWholeContainer(out_->descriptor(), Container::mkv, why)) {
            error = "ffmpeg reported success, but " + why + ": no shard written";
            return false;
        }
        if (!out_->commit(error)) return false;
        done_ = true;
        writeProgress("done");
        return true;
    }

    bool end() override {
        if (encoder_) encoder_->end();
        // False when begin() never got an encoder, so there was nothing to end.
        return encoder_ != nullptr;
    }

    std::string name() const override { return out_->name(); }

private:
    // Replaced whole, so that a reader never sees half a line; a failure here
    // costs only the report, never the shard.
    void writeProgress(const char* state) {
        lastProgress_ = std::chrono::steady_clock::now();
        // The line gives written_ against both the shard's frame count and the whole span's.
        const std::string line = shardProgressLine(state, written_, frameCount_, spanFrames_);
        std::string error;
        int status = 0;
        auto out = process::SafeOutput::open(progressPath_, error, status);
        // A failed progress write is only a note on standard error; the shard goes on.
        if (!out || !out->write(line.data(), line.size(), error) || !out->commit(error))
            std::fprintf(stderr, "tarnwick-capture: note: no progress file: %s\n", error.c_str());
    }

    std::string program_;
    std::unique_ptr<process::SafeOutput> out_;
    std::string progressPath_;
    Size size_;
    Decimal fps_;
    std::uint32_t frameCount_;
    std::uint32_t spanFrames_;
    std::string identity_;
    std::unique_ptr<Encoder> encoder_;
    std::uint32_t written_ = 0;
    std::chrono::steady_clock::time_point lastProgress_;
    bool done_ = false;
    bool stoppedEarly_ = false;
};

}  // namespace

std::unique_ptr<SpanOutput> openShardOutput(const Options& options, std::string& error, int& status) {
    // Every early return below carries exitFailure, unless SafeOutput::open sets a status of its
    // own.
    status = process::exitFailure;
    const auto program = findFfmpeg();
    if (!program) {
        error = "cannot make a shard: no ffmpeg on PATH; install the Debian package ffmpeg (apt-get install ffmpeg)";
        return nullptr;
    }
    std::error_code failure;
    // Here options.output is a folder, made along with any missing parents.
    std::filesystem::create_directories(options.output, failure);
    if (failure) {
        error = "cannot make the folder '" + options.output + "': " + failure.message();
        return nullptr;
    }
    const Shard shard{options.shardIndex, options.shardCount};
    const std::string folder = options.output + "/";
    // The shard's name is the tool's own: whatever stands there is replaced, never followed.
    auto out = process::SafeOutput::open(folder + shardFileName(shard), error, status, process::Name::own);
    if (!out) return nullptr;
    // The shard's frame count comes from shardSpan of the whole span, while spanFrames keeps the
    // span's full count for the progress line.
    return std::make_unique<ShardOutput>(*program, std::move(out), folder + shardProgressName(shard), options.size,
                                         options.span.fps, shardSpan(options.span, shard).frameCount,
                                         options.span.frameCount,
                                         shardIdentity(options.span, options.size, shard));
}

}  // namespace capture
