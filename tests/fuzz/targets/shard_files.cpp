// The shards' names, tags and progress lines, printed for any span, size
// and shard: each in the one form its readers (the join, tarnwick-cluster's
// status) take, on one line; and the capture named in any tag text, for a
// message, is a part of that text.
#include <regex>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "shard_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace capture;
    FuzzedDataProvider input(data, size);
    Span span;
    span.from.digits = input.ConsumeIntegralInRange(0, 18);
    span.from.numerator = input.ConsumeIntegral<std::uint64_t>() % (136 * powerOfTen(span.from.digits));
    span.fps.digits = input.ConsumeIntegralInRange(0, 3);
    span.fps.numerator = input.ConsumeIntegralInRange<std::uint64_t>(1, 1000 * powerOfTen(span.fps.digits));
    span.frameCount = input.ConsumeIntegralInRange<std::uint32_t>(1, 136 * 1000);
    const Size picture{input.ConsumeIntegralInRange(1, 1 << 16), input.ConsumeIntegralInRange(1, 1 << 16)};
    const std::uint32_t count = input.ConsumeIntegralInRange<std::uint32_t>(1, std::min(span.frameCount, 999999u));
    const Shard shard{input.ConsumeIntegralInRange<std::uint32_t>(1, count), count};
    const std::uint32_t done = input.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t total = input.ConsumeIntegral<std::uint32_t>();
    const char* state = input.PickValueInArray({"drawing", "done", "failed", "stopped"});

    const std::string k = std::to_string(shard.index), n = std::to_string(shard.count);
    FUZZ_CHECK(shardFileName(shard) == "shard-" + k + "-of-" + n + ".mkv");
    FUZZ_CHECK(shardProgressName(shard) == "shard-" + k + "-of-" + n + ".progress");

    static const std::regex progressForm("(drawing|done|failed|stopped) [0-9]+ of [0-9]+ \\(span: [0-9]+ frames\\)\n");
    FUZZ_CHECK(std::regex_match(shardProgressLine(state, done, total, span.frameCount), progressForm));

    static const std::regex identityForm(
        "from=(0|[1-9][0-9]*)(\\.[0-9]*[1-9])? fps=(0|[1-9][0-9]*)(\\.[0-9]*[1-9])? frames=[0-9]+ size=[0-9]+x[0-9]+ "
        "shard=[0-9]+/[0-9]+ first=[0-9]+ count=[0-9]+");
    const std::string identity = shardIdentity(span, picture, shard);
    FUZZ_CHECK(std::regex_match(identity, identityForm));
    const std::string capture = captureOfIdentity(identity);
    FUZZ_CHECK(identity.rfind(capture + " shard=" + k + "/" + n + " ", 0) == 0);
    // Two shards of one capture name the same capture.
    FUZZ_CHECK(captureOfIdentity(shardIdentity(span, picture, {1, count})) == capture);

    const std::string tag = input.ConsumeRemainingBytesAsString();
    FUZZ_CHECK(tag.rfind(captureOfIdentity(tag), 0) == 0);
    return 0;
}
