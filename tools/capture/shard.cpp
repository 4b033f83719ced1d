// Shards of a span (see shard.h).
#include "shard.h"

#include <cctype>

namespace capture {

namespace {

// A decimal as the shortest exact text: 250 / 10^2 is "2.5".
std::string exactText(Decimal value) {
    // Trailing zeros are stripped so that equal values give equal text: 250 with 2 digits becomes
    // 25 with 1 digit, giving "2.5". The loop stops at 0 digits, so a whole number keeps its zeros
    // (20 with 0 digits stays "20").
    while (value.digits > 0 && value.numerator % 10 == 0) {
        value.numerator /= 10;
        --value.digits;
    }
    std::string digits = std::to_string(static_cast<unsigned long long>(value.numerator));
    if (value.digits == 0) return digits;
    // When the numerator has no more digits than there are places after the point, leading zeros
    // are added so at least one digit comes before it: 5 with 2 digits becomes "005", then "0.05".
    if (static_cast<int>(digits.size()) <= value.digits)
        digits.insert(0, static_cast<std::size_t>(value.digits) + 1 - digits.size(), '0');
    const std::size_t point = digits.size() - static_cast<std::size_t>(value.digits);
    return digits.substr(0, point) + "." + digits.substr(point);
}

// A whole number of up to 6 digits, above 0.
std::optional<std::uint32_t> positiveCount(const std::string& text) {
    // At most 6 digits keeps std::stoul well inside uint32. The isdigit loop rejects the signs and
    // spaces that stoul would otherwise accept.
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const auto value = static_cast<std::uint32_t>(std::stoul(text));
    if (value == 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Shard> parseShard(const std::string& text, std::string& error) {
    const std::size_t slash = text.find('/');
    const auto index = positiveCount(text.substr(0, slash));
    // With no slash, substr(0, npos) is the whole text and the count stays empty, so "3" alone is
    // refused with the K/N message.
    const auto count = slash == std::string::npos ? std::nullopt : positiveCount(text.substr(slash + 1));
    if (!index || !count) {
        error = "bad shard '" + text + "': give K/N, the K-th of N shards, like 2/4 (K from 1 to N)";
        return std::nullopt;
    }
    if (*index > *count) {
        error = "bad shard '" + text + "': K must be from 1 to N, so at most " + std::to_string(*count);
        return std::nullopt;
    }
    return Shard{*index, *count};
}

Span shardSpan(const Span& span, Shard shard) {
    // boundary(k) is floor(frameCount * k / count), computed in 64 bits so the product cannot
    // overflow. Adjacent shards share a boundary, and boundary(count) is frameCount, so the shards
    // cover the span with no gap or overlap. For 10 frames in 4 shards the boundaries are 0, 2, 5,
    // 7, 10, giving counts 2, 3, 2, 3.
    const auto boundary = [&](std::uint32_t k) {
        return static_cast<std::uint32_t>(std::uint64_t{span.frameCount} * k / shard.count);
    };
    Span part = span;
    part.firstFrame = span.firstFrame + boundary(shard.index - 1);
    part.frameCount = boundary(shard.index) - boundary(shard.index - 1);
    return part;
}

std::string shardFileName(Shard shard) {
    return "shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".mkv";
}

std::string shardProgressName(Shard shard) {
    return "shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".progress";
}

std::string shardIdentity(const Span& span, Size size, Shard shard) {
    const Span part = shardSpan(span, shard);
    // The whole span comes first and the shard's own frames last. The join compares this text
    // exactly, so any difference in start, rate, length, size or N makes a shard foreign.
    return "from=" + exactText(span.from) + " fps=" + exactText(span.fps) + " frames=" +
           std::to_string(span.frameCount) + " size=" + std::to_string(size.width) + "x" +
           std::to_string(size.height) + " shard=" + std::to_string(shard.index) + "/" +
           std::to_string(shard.count) + " first=" + std::to_string(part.firstFrame) +
           " count=" + std::to_string(part.frameCount);
}

// If there is no " shard=", find gives npos and the whole identity is returned.
std::string captureOfIdentity(const std::string& identity) { return identity.substr(0, identity.find(" shard=")); }

std::string shardProgressLine(const char* state, std::uint32_t done, std::uint32_t total, std::uint32_t spanFrames) {
    return std::string(state) + " " + std::to_string(done) + " of " + std::to_string(total) + " (span: " +
           std::to_string(spanFrames) + " frames)\n";
}

}  // namespace capture
