// Where tarnwick-capture's frames come from (see sources.h).
#include "sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <vector>

#include "command_line.h"
#include "container_check.h"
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

// Why the file at `path` cannot be the shard `expected` names, or empty when
// it can: a folder on a shared file system holds whatever anyone put there,
// so only a whole Matroska file, tagged as this shard, is read further (and
// a FIFO or a device, which could hold the join for ever, is never opened).
struct ShardFault {
    enum class Kind { none, damaged, foreign, misplaced } kind = Kind::none;
    std::string said;
};

ShardFault shardFault(const std::string& program, const std::string& path, const std::string& expected) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {ShardFault::Kind::damaged, "not a file"};
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {ShardFault::Kind::damaged, std::strerror(errno)};
    std::string why;
    const bool whole = isWholeContainer(fd, Container::mkv, why);
    close(fd);
    if (!whole) return {ShardFault::Kind::damaged, "not a whole video: cut short, padded, or another kind of file"};
    const std::string found = readTag(program, path, shardTagKey);
    if (found == expected) return {};
    if (found.empty()) return {ShardFault::Kind::foreign, "not a shard"};
    const std::string capture = captureOfIdentity(found);
    if (capture != captureOfIdentity(expected)) return {ShardFault::Kind::foreign, capture};
    return {ShardFault::Kind::misplaced, found.substr(std::min(found.size(), capture.size() + 1))};
}

// Every shard there, whole and of this capture, or one line naming those
// that are not, each with what is wrong with it.
bool checkShards(const std::string& program, const std::string& folder, std::uint32_t shardCount, const Span& span,
                 Size size, std::string& error) {
    std::vector<std::string> missing, damaged, foreign, misplaced;
    for (std::uint32_t k = 1; k <= shardCount; ++k) {
        const Shard shard{k, shardCount};
        const std::string path = folder + "/" + shardFileName(shard);
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
            missing.push_back(std::to_string(k));
            continue;
        }
        const ShardFault fault = shardFault(program, path, shardIdentity(span, size, shard));
        using Kind = ShardFault::Kind;
        if (fault.kind == Kind::none) continue;
        auto& list = fault.kind == Kind::damaged ? damaged : fault.kind == Kind::foreign ? foreign : misplaced;
        list.push_back(shardFileName(shard) + " (" + process::printable(fault.said) + ")");
    }
    if (missing.empty() && damaged.empty() && foreign.empty() && misplaced.empty()) return true;
    error = "cannot join the shards in " + process::quoted(folder) + " into " +
            captureOfIdentity(shardIdentity(span, size, {})) + ":";
    std::string separator = " ";
    const auto add = [&](const std::string& what, const std::vector<std::string>& items) {
        if (items.empty()) return;
        error += separator + what + joined(items);
        separator = "; ";
    };
    add("missing shard" + std::string(missing.size() > 1 ? "s " : " "), missing);
    if (!missing.empty()) error += " of " + std::to_string(shardCount);
    add("damaged: ", damaged);
    add("of another span, size or rate: ", foreign);
    add("another shard's file: ", misplaced);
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
            // ffmpeg's reason where it gave one (a damaged frame), else the count.
            if (decoder_->close(shardFileName(current()), shardFrames_, error))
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
