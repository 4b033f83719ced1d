// The files of a span's shards (see shard_files.h).
#include "shard_files.h"

namespace capture {

std::string shardFileName(Shard shard) {
    return "shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".mkv";
}

std::string shardProgressName(Shard shard) {
    return "shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".progress";
}

// Shard 2/4 of 20 frames from 2.5 s at 10 fps and 64x36 gives "from=2.5 fps=10 frames=20
// size=64x36 shard=2/4 first=5 count=5", where first is the span's firstFrame plus 5.
std::string shardIdentity(const Span& span, Size size, Shard shard) {
    const Span part = shardSpan(span, shard);
    return "from=" + exactText(span.from) + " fps=" + exactText(span.fps) + " frames=" +
           std::to_string(span.frameCount) + " size=" + std::to_string(size.width) + "x" +
           std::to_string(size.height) + " shard=" + std::to_string(shard.index) + "/" +
           std::to_string(shard.count) + " first=" + std::to_string(part.firstFrame) +
           " count=" + std::to_string(part.frameCount);
}

// Cuts at the first " shard=". With none, the whole text is returned.
std::string captureOfIdentity(const std::string& identity) { return identity.substr(0, identity.find(" shard=")); }

// The line ends in a newline, and total is the shard's own frame count: "drawing 3 of 5 (span: 20
// frames)\n".
std::string shardProgressLine(const char* state, std::uint32_t done, std::uint32_t total, std::uint32_t spanFrames) {
    return std::string(state) + " " + std::to_string(done) + " of " + std::to_string(total) + " (span: " +
           std::to_string(spanFrames) + " frames)\n";
}

}  // namespace capture
