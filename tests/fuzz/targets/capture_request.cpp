// tarnwick-capture's whole command line through parseRequest: any list of
// arguments gives a request whose values lie in range, or one line of error;
// a request's span read back from its own exact text is the same span.
#include <variant>

#include "fuzz_check.h"
#include "request.h"

using namespace timing;

namespace {

using namespace capture;

// A span that a run can draw: it starts in the song, has a frame, its rate
// lies in (0, 1000] with at most 3 decimals, and every frame is in the song.
void checkSpan(const Span& span) {
    FUZZ_CHECK(positionOf(span.from) < songFrames);
    FUZZ_CHECK(span.frameCount >= 1 && span.firstFrame == 0);
    FUZZ_CHECK(span.fps.digits <= 3 && span.fps.numerator > 0 && span.fps.numerator <= 1000 * powerOfTen(span.fps.digits));
    FUZZ_CHECK(framePosition(span, span.frameCount - 1) < songFrames);
    // Printed exactly (as a shard's tag prints it) and read again: the same span.
    std::string error;
    const auto again = parseSpan(exactText(span.from), "", exactText(span.fps), error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(exactText(again->from) == exactText(span.from) && exactText(again->fps) == exactText(span.fps));
    FUZZ_CHECK(framePosition(*again, 0) == framePosition(span, 0));
    FUZZ_CHECK(again->frameCount >= span.frameCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto request = parseRequest(argumentsOf(data, size), error);
    if (!request) {
        FUZZ_CHECK(isOneLine(error));
        return 0;
    }
    FUZZ_CHECK(request->size.width > 0 && request->size.height > 0);
    std::visit(
        [](const auto& mode) {
            using Mode = std::decay_t<decltype(mode)>;
            if constexpr (std::is_same_v<Mode, StillRequest>) {
                FUZZ_CHECK(mode.span.frameCount == 1 && positionOf(mode.span.from) < songFrames);
                FUZZ_CHECK(!mode.output.empty());
            }
            if constexpr (std::is_same_v<Mode, SpanRequest>) {
                checkSpan(mode.span);
                FUZZ_CHECK(!mode.output.empty());
                if (mode.into == SpanRequest::Into::video) FUZZ_CHECK(containerOf(mode.output) == mode.container);
            }
            if constexpr (std::is_same_v<Mode, ShardRequest>) {
                checkSpan(mode.span);
                FUZZ_CHECK(mode.shard.index >= 1 && mode.shard.index <= mode.shard.count);
                FUZZ_CHECK(mode.shard.count <= mode.span.frameCount && !mode.folder.empty() && mode.folder != "-");
                FUZZ_CHECK(shardSpan(mode.span, mode.shard).frameCount >= 1);
            }
            if constexpr (std::is_same_v<Mode, JoinRequest>) {
                checkSpan(mode.span);
                FUZZ_CHECK(mode.shardCount >= 1 && mode.shardCount <= mode.span.frameCount);
                FUZZ_CHECK(containerOf(mode.output) == mode.container && !mode.folder.empty());
            }
        },
        request->mode);
    return 0;
}
