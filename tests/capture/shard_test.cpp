// Shards of a span: the K/N text, the ranges (contiguous, covering the span,
// no two differing by more than a frame, each frame at the whole span's
// moment), the identity that tells captures apart, and the command line of
// a shard and of a join.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request.h"
#include "shard_files.h"

namespace {

// Fails the calling test without stopping it when parsing is refused, and then returns a default
// Span so the caller can still run its checks rather than throwing from value().
capture::Span spanOf(const char* from, const char* to, const char* fps) {
    std::string error;
    const auto span = capture::parseSpan(from, to, fps, error);
    EXPECT_TRUE(span.has_value()) << error;
    return span.value_or(capture::Span{});
}

TEST(CaptureShard, ParsesKOfN) {
    // Each tuple holds a text and the index and count it must give; "1/1" and "40/40" show that
    // the index runs from 1 up to and including the count.
    for (const auto& [text, index, count] : {std::tuple{"1/1", 1u, 1u}, {"2/4", 2u, 4u}, {"40/40", 40u, 40u}}) {
        std::string error;
        const auto shard = capture::parseShard(text, error);
        ASSERT_TRUE(shard.has_value()) << text << ": " << error;
        EXPECT_EQ(shard->index, index);
        EXPECT_EQ(shard->count, count);
    }
    // The refused forms: a missing part, a zero, an index above the count, a sign, a third part,
    // letters, a space at either end, and an oversized count. Every refusal must leave an error
    // that contains "bad shard".
    for (const char* text : {"", "2", "/4", "2/", "0/4", "5/4", "2/0", "-1/4", "2/4/6", "a/b", " 2/4", "2/4 ",
                             "1/9999999"}) {
        std::string error;
        EXPECT_FALSE(capture::parseShard(text, error).has_value()) << "'" << text << "'";
        EXPECT_NE(error.find("bad shard"), std::string::npos) << error;
    }
}

// The shards' frames, one after another, are the whole span's, each at the
// same position.
TEST(CaptureShard, RangesCoverTheSpanEvenlyAtItsMoments) {
    struct Case {
        const char* from;
        const char* to;
        const char* fps;
        std::uint32_t shards;
    };
    // The cases cover an even split, an uneven one, one frame per shard, a fractional rate, and
    // empty bounds, which parseSpan must accept. For example, 0 to 0.7 s at 10 fps is 7 frames, so
    // the 3 shards must hold 3, 2 and 2 frames in some order.
    for (const Case c : {Case{"1", "3", "10", 4}, Case{"0", "0.7", "10", 3}, Case{"0", "1", "10", 10},
                         Case{"12.3", "1:15", "29.97", 7}, Case{"", "", "60", 13}}) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to + " at " + c.fps + " in " + std::to_string(c.shards));
        const capture::Span whole = spanOf(c.from, c.to, c.fps);
        // The first frame each shard must start at, counted in the whole span's numbering.
        // smallest starts at the whole count so that the first shard always lowers it.
        std::uint32_t next = 0;
        std::uint32_t smallest = whole.frameCount;
        std::uint32_t largest = 0;
        for (std::uint32_t k = 1; k <= c.shards; ++k) {
            const capture::Span part = capture::shardSpan(whole, {k, c.shards});
            EXPECT_EQ(part.firstFrame, next);
            smallest = std::min(smallest, part.frameCount);
            largest = std::max(largest, part.frameCount);
            // A shard's frame i must fall at the same position as frame next+i of the whole span,
            // so a shard's moments are never re-rounded from its own start.
            for (std::uint32_t i = 0; i < part.frameCount; ++i)
                ASSERT_EQ(capture::framePosition(part, i), capture::framePosition(whole, next + i)) << "frame " << i;
            next += part.frameCount;
            // Where a shard's frames end is where the next one's begin, and the last one's is the span's end.
            EXPECT_EQ(capture::framePosition(part, part.frameCount), capture::framePosition(whole, next));
        }
        // The shards' counts must add up to the whole. Their sizes may differ by at most one
        // frame, and no shard may be empty.
        EXPECT_EQ(next, whole.frameCount);
        EXPECT_LE(largest - smallest, 1u);
        EXPECT_GE(smallest, 1u);
    }
}

TEST(CaptureShard, IdentityNamesTheCaptureExactly) {
    const capture::Size size{64, 36};
    // From 1.5 to 3 s at 10 fps is 15 frames. Shard 2 of 4 starts at frame 3 and holds 4 frames,
    // so shard 1 holds 3.
    const std::string identity = capture::shardIdentity(spanOf("1.50", "3", "10.0"), size, {2, 4});
    EXPECT_EQ(identity, "from=1.5 fps=10 frames=15 size=64x36 shard=2/4 first=3 count=4");
    // Equal values written differently ("1.50" and "0:01.5", "10.0" and "10") must give the same
    // identity.
    EXPECT_EQ(identity, capture::shardIdentity(spanOf("0:01.5", "3.000", "10"), size, {2, 4}));
    // Dropping the shard fields leaves the part that every shard of one capture has in common.
    EXPECT_EQ(capture::captureOfIdentity(identity), "from=1.5 fps=10 frames=15 size=64x36");
    // From 0.05 to 1 s at 29.97 fps gives 29 frames, and a single shard holds all of them.
    EXPECT_EQ(capture::shardIdentity(spanOf(".05", "1", "29.97"), size, {1, 1}),
              "from=0.05 fps=29.97 frames=29 size=64x36 shard=1/1 first=0 count=29");
    // Each of these identities changes exactly one thing: the size, the end, the rate, the start
    // or the shard count.
    for (const std::string& other :
         {capture::shardIdentity(spanOf("1.5", "3", "10"), {32, 18}, {2, 4}),
          capture::shardIdentity(spanOf("1.5", "3.1", "10"), size, {2, 4}),
          capture::shardIdentity(spanOf("1.5", "3", "20"), size, {2, 4}),
          capture::shardIdentity(spanOf("1.55", "3", "10"), size, {2, 4}),
          capture::shardIdentity(spanOf("1.5", "3", "10"), size, {2, 5})})
        EXPECT_NE(other, identity);
}

TEST(CaptureOptions, ShardAndJoinForms) {
    std::string error;
    auto request = capture::parseRequest({"--shard", "2/4", "--fps", "10", "--to", "2", "-o", "out/shards"}, error);
    ASSERT_TRUE(request.has_value()) << error;
    const auto* shard = std::get_if<capture::ShardRequest>(&request->mode);
    ASSERT_NE(shard, nullptr);
    EXPECT_EQ(shard->folder, "out/shards");
    EXPECT_EQ(shard->shard.index, 2u);
    EXPECT_EQ(shard->shard.count, 4u);
    EXPECT_EQ(shard->span.frameCount, 20u);  // the whole span: the shard is cut from it when drawn

    // Accepts the "--shards=4" form, and picks the container from the extension regardless of its
    // case.
    request = capture::parseRequest({"--join", "dir", "--shards=4", "--video", "out.MKV", "--size", "64x36"}, error);
    ASSERT_TRUE(request.has_value()) << error;
    const auto* join = std::get_if<capture::JoinRequest>(&request->mode);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->folder, "dir");
    EXPECT_EQ(join->shardCount, 4u);
    EXPECT_EQ(join->output, "out.MKV");
    EXPECT_EQ(join->container, capture::Container::mkv);

    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    // Two seconds at 10 fps is 20 frames, so 30 shards, or a join of 21, is refused because some
    // shard would get no frame.
    const Case cases[] = {
        {{"--shard", "2/4"}, "FOLDER"},
        {{"--shard", "2/4", "-"}, "a shard goes into a folder"},
        {{"--shard", "0/4", "dir"}, "bad shard '0/4'"},
        {{"--shard", "2/4", "--video", "a.mkv"}, "draws one shard into a folder"},
        {{"--shard", "2/4", "--at", "3", "dir"}, "draws one shard into a folder"},
        {{"--shard", "2/4", "--shards", "4", "dir"}, "draws one shard into a folder"},
        {{"--shard", "1/30", "--fps", "10", "--to", "2", "dir"}, "cannot split 20 frames into 30 shards"},
        {{"--join", "dir", "--video", "a.mkv"}, "a join takes --join FOLDER, --shards N"},
        {{"--shards", "4", "--video", "a.mkv"}, "a join takes --join FOLDER, --shards N"},
        {{"--join", "dir", "--shards", "4", "--frames", "d"}, "a join takes"},
        {{"--join", "dir", "--shards", "x", "--video", "a.mkv"}, "bad shard count 'x'"},
        {{"--join", "", "--shards", "4", "--video", "a.mkv"}, "the shards' folder is empty"},
        {{"--join", "dir", "--shards", "4", "--video", "a.avi"}, "cannot encode 'a.avi'"},
        {{"--join", "dir", "--shards", "21", "--fps", "10", "--to", "2", "--video", "a.mkv"}, "cannot split 20"},
    };
    // Each bad command must be refused with an error on a single line that contains the expected
    // phrase.
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(capture::parseRequest(c.args, error).has_value()) << c.args[0] << " " << c.args[1];
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
