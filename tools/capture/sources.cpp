// Where tarnwick-capture's frames come from (see sources.h).
#include "sources.h"

#include <sys/stat.h>

#include <vector>

#include "command_line.h"
#include "exit_status.h"
#include "ffmpeg.h"
#include "shard_files.h"

namespace capture {

namespace {

class DrawnFrames : public FrameSource {
public:
    DrawnFrames(Drawing& drawing, const Span& span) : drawing_(drawing), span_(span) {}
    std::uint32_t frameCount() const override { return span_.frameCount; }
    bool next(std::uint32_t frame, std::vector<unsigned char>& rgb, std::string&) override {
        drawFrame(drawing_, framePosition(span_, frame), rgb);
        return true;
    }

private:
    Drawing& drawing_;
    Span span_;
};

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Every shard there and of this capture, or one line naming those that are not.
bool checkShards(const std::string& program, const std::string& folder, std::uint32_t shardCount, const Span& span,
                 Size size, std::string& error) {
    std::vector<std::string> missing, foreign;
    for (std::uint32_t k = 1; k <= shardCount; ++k) {
        const Shard shard{k, shardCount};
        const std::string path = folder + "/" + shardFileName(shard);
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            missing.push_back(std::to_string(k));
            continue;
        }
        const std::string found = readTag(program, path, shardTagKey);
        if (found == shardIdentity(span, size, shard)) continue;
        foreign.push_back(shardFileName(shard) + (found.empty() ? " (not a shard)" : " (" + captureOfIdentity(found) + ")"));
    }
    if (missing.empty() && foreign.empty()) return true;
    const std::string of = " of " + std::to_string(shardCount);
    error = "cannot join the shards in " + process::quoted(folder) + " into " +
            captureOfIdentity(shardIdentity(span, size, {})) + ":";
    if (!missing.empty()) error += " missing shard" + std::string(missing.size() > 1 ? "s " : " ") + joined(missing) + of;
    if (!missing.empty() && !foreign.empty()) error += ";";
    if (!foreign.empty()) error += " of another span, size or rate: " + joined(foreign);
    error += "; nothing written";
    return false;
}

// The shards' frames in order: one ffmpeg decoding each shard in turn, each
// shard holding exactly the frames its tag names.
class ShardFrames : public FrameSource {
public:
    ShardFrames(std::string program, std::string folder, std::uint32_t shardCount, const Span& span, Size size)
        : program_(std::move(program)), folder_(std::move(folder)), shardCount_(shardCount), span_(span),
          frameBytes_(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3) {}

    std::uint32_t frameCount() const override { return span_.frameCount; }

    bool next(std::uint32_t frame, std::vector<unsigned char>& rgb, std::string& error) override {
        rgb.resize(frameBytes_);
        while (!decoder_ || readInShard_ == shardFrames_) {
            if (decoder_ && !decoder_->close(shardFileName(current()), shardFrames_, error)) return false;
            decoder_.reset();
            ++shard_;
            shardFrames_ = shardSpan(span_, current()).frameCount;
            readInShard_ = 0;
            decoder_ = FrameDecoder::start(program_, folder_ + "/" + shardFileName(current()), error);
            if (!decoder_) return false;
        }
        if (!decoder_->next(rgb)) {
            error = shardFileName(current()) + " does not hold the " + std::to_string(shardFrames_) +
                    " frames its tag names";
            return false;
        }
        ++readInShard_;
        // The last shard's end is checked with its last frame.
        if (frame + 1 == span_.frameCount) return decoder_->close(shardFileName(current()), shardFrames_, error);
        return true;
    }

private:
    Shard current() const { return {shard_, shardCount_}; }

    std::string program_;
    std::string folder_;
    std::uint32_t shardCount_;
    Span span_;
    std::size_t frameBytes_;
    std::uint32_t shard_ = 0;  // K of the shard being decoded, from 1; 0 before the first
    std::uint32_t shardFrames_ = 0;
    std::uint32_t readInShard_ = 0;
    std::unique_ptr<FrameDecoder> decoder_;
};

}  // namespace

std::unique_ptr<FrameSource> drawnFrames(Drawing& drawing, const Span& span) {
    return std::make_unique<DrawnFrames>(drawing, span);
}

std::unique_ptr<FrameSource> openShardFrames(const std::string& folder, std::uint32_t shardCount, const Span& span,
                                             Size size, std::string& error, int& status) {
    status = process::exitFailure;
    const auto program = findFfmpeg("join", error);
    if (!program || !checkShards(*program, folder, shardCount, span, size, error)) return nullptr;
    return std::make_unique<ShardFrames>(*program, folder, shardCount, span, size);
}

}  // namespace capture
