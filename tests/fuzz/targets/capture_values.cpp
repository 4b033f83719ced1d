// The capture's value parsers, each given the input as its text: moments,
// sizes, rates, shards and decimals. What one accepts lies in range and reads
// back the same from its own printing; what it refuses gets one line.
#include "fuzz_check.h"
#include "request.h"

using namespace timing;

namespace {

using namespace capture;

// Whether the parser refused the text, having said why in one line.
template <typename Value>
bool refused(const std::optional<Value>& value, const std::string& error) {
    if (value) return false;
    FUZZ_CHECK(isOneLine(error));
    return true;
}

void checkDecimal(const std::string& text) {
    const auto value = parseDecimal(text, 9);
    if (!value) return;
    FUZZ_CHECK(value->digits >= 0 && value->digits <= 18);
    FUZZ_CHECK(value->numerator < powerOfTen(9 + value->digits));
    const std::string printed = exactText(*value);
    const auto again = parseDecimal(printed, 9);
    FUZZ_CHECK(again.has_value() && exactText(*again) == printed);
    FUZZ_CHECK(positionOf(*again) == positionOf(*value));
}

void checkMoment(const std::string& text) {
    std::string error;
    const auto seconds = parseSeconds(text, error);
    FUZZ_CHECK(seconds.has_value() || isOneLine(error));
    error.clear();
    const auto position = parseMoment(text, error);
    if (refused(position, error)) return;
    FUZZ_CHECK(seconds.has_value() && *position < songFrames && *position == positionOf(*seconds));
    // The moment as seconds, printed exactly, is the same position.
    FUZZ_CHECK(parseMoment(exactText(*seconds), error) == position);
    // The clock reading is rounded down: never past the moment.
    const std::string reading = formatPosition(*position);
    const auto read = parseMoment(reading, error);
    FUZZ_CHECK(read.has_value() && *read <= *position && *position - *read < sampleRate / 1000 + 1);
}

void checkSize(const std::string& text) {
    std::string error;
    const auto size = parseSize(text, error);
    if (refused(size, error)) return;
    FUZZ_CHECK(size->width > 0 && size->height > 0);
    const auto again = parseSize(std::to_string(size->width) + "x" + std::to_string(size->height), error);
    FUZZ_CHECK(again && again->width == size->width && again->height == size->height);
}

void checkRate(const std::string& text) {
    std::string error;
    const auto rate = parseFrameRate(text, error);
    if (refused(rate, error)) return;
    FUZZ_CHECK(rate->numerator > 0 && rate->digits <= 3 && rate->numerator <= 1000 * powerOfTen(rate->digits));
    for (const std::string& printed : {exactText(*rate), pointText(*rate)}) {
        const auto again = parseFrameRate(printed, error);
        FUZZ_CHECK(again && exactText(*again) == exactText(*rate));
    }
}

void checkShard(const std::string& text) {
    std::string error;
    const auto shard = parseShard(text, error);
    if (refused(shard, error)) return;
    FUZZ_CHECK(shard->index >= 1 && shard->index <= shard->count);
    const auto again = parseShard(std::to_string(shard->index) + "/" + std::to_string(shard->count), error);
    FUZZ_CHECK(again && again->index == shard->index && again->count == shard->count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkDecimal(text);
    checkMoment(text);
    checkSize(text);
    checkRate(text);
    checkShard(text);
    return 0;
}
