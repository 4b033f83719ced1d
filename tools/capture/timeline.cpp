// The capture's time, exactly (see timeline.h).
#include "timeline.h"

#include <cctype>
#include <cstdio>

namespace capture {

namespace {

using Wide = unsigned __int128;

constexpr int maxFractionDigits = 18;  // further digits cannot move the position

Wide greatestCommonDivisor(Wide a, Wide b) {
    while (b != 0) {
        const Wide r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// A whole number's digits, all 128 bits of it: a moment's numerator, with
// 18 decimals, passes 64 bits from about 18.4 s on.
std::string digitsOf(Wide number) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(number % 10)));
        number /= 10;
    } while (number != 0);
    return digits;
}

}  // namespace

std::optional<Decimal> parseDecimal(const std::string& text, int maxWholeDigits) {
    Decimal value;
    std::size_t i = 0;
    // Counts leading zeros too, so "007" takes three of maxWholeDigits.
    int whole = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (++whole > maxWholeDigits) return std::nullopt;
        value.numerator = value.numerator * 10 + static_cast<unsigned>(text[i] - '0');
        ++i;
    }
    int fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Digits past the eighteenth are counted in `fraction` but leave the numerator and
            // `digits` alone, so "1.5" and "1.50" give 15/10 and 150/100, both exact.
            if (fraction < maxFractionDigits) {
                value.numerator = value.numerator * 10 + static_cast<unsigned>(text[i] - '0');
                ++value.digits;
            }
            ++fraction;
            ++i;
        }
    }
    // Rejects signs, spaces and any trailing text, and also "" and "." (no digits at all); "5."
    // and ".5" pass.
    if (i != text.size() || whole + fraction == 0) return std::nullopt;
    return value;
}

Wide powerOfTen(int n) {
    Wide p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Integer division floors: 1.5 s is 15 * sampleRate / 10.
Wide positionOf(const Decimal& seconds) { return seconds.numerator * timing::sampleRate / powerOfTen(seconds.digits); }

Span spanUntil(const Decimal& from, const Decimal& fps, Wide limitNumerator, Wide limitDenominator) {
    Span span;
    span.from = from;
    span.fps = fps;
    const Wide fromDenominator = powerOfTen(from.digits);
    // The least common multiple of the two denominators, divided before multiplying to keep the
    // product small: limit 3/1 and from 1.5 = 15/10 give 1 / gcd(1, 10) * 10 = 10.
    const Wide common =
        limitDenominator / greatestCommonDivisor(limitDenominator, fromDenominator) * fromDenominator;
    const Wide difference =
        limitNumerator * (common / limitDenominator) - from.numerator * (common / fromDenominator);
    const Wide numerator = difference * fps.numerator;
    const Wide denominator = common * powerOfTen(fps.digits);
    // Ceiling by (n + d - 1) / d: from 1.5 to 3 at 60 fps gives difference 3*10 - 15*1 = 15,
    // numerator 15*60 = 900, denominator 10*1 = 10, so 90 frames.
    span.frameCount = static_cast<std::uint32_t>((numerator + denominator - 1) / denominator);
    return span;
}

std::uint32_t framePosition(const Span& span, std::uint32_t frame) {
    // (from + frame / fps) * rate with fps = n / 10^d: (from * n + frame * 10^d) * rate / n.
    const Wide fromDenominator = powerOfTen(span.from.digits);
    // firstFrame is added so a shard's frame i lands on the whole span's moment. At from 0 and
    // 29.97 fps (2997, 2 digits), frame 1 gives 1*100*1 = 100, so its position is 100 * sampleRate
    // / 2997.
    const Wide numerator = span.from.numerator * span.fps.numerator +
                           (Wide{span.firstFrame} + frame) * powerOfTen(span.fps.digits) * fromDenominator;
    return static_cast<std::uint32_t>(numerator * timing::sampleRate / (fromDenominator * span.fps.numerator));
}

Span shardSpan(const Span& span, Shard shard) {
    // boundary(k) = floor(frameCount * k / N), with the product in 64 bits; 10 frames in 3 shards
    // give boundaries 0, 3, 6, 10, so the counts are 3, 3, 4.
    const auto boundary = [&](std::uint32_t k) {
        return static_cast<std::uint32_t>(std::uint64_t{span.frameCount} * k / shard.count);
    };
    Span part = span;
    part.firstFrame = span.firstFrame + boundary(shard.index - 1);
    part.frameCount = boundary(shard.index) - boundary(shard.index - 1);
    return part;
}

std::string formatPosition(std::uint32_t position) {
    const std::uint64_t milliseconds = std::uint64_t{position} * 1000 / timing::sampleRate;
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u.%03u", static_cast<unsigned>(milliseconds / 60000),
                  static_cast<unsigned>(milliseconds / 1000 % 60), static_cast<unsigned>(milliseconds % 1000));
    return text;
}

std::string songEndText() {
    // songFrames - 1 is the song's last position, matching the clock reading that follows.
    const std::uint64_t milliseconds = std::uint64_t{timing::songFrames - 1} * 1000 / timing::sampleRate;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " (%u.%03u s)", static_cast<unsigned>(milliseconds / 1000),
                  static_cast<unsigned>(milliseconds % 1000));
    return formatPosition(timing::songFrames - 1) + seconds;
}

std::string exactText(Decimal value) {
    // Trailing zeros go first, so 250/100 prints "2.5" and 300/100 prints "3".
    while (value.digits > 0 && value.numerator % 10 == 0) {
        value.numerator /= 10;
        --value.digits;
    }
    std::string digits = digitsOf(value.numerator);
    if (value.digits == 0) return digits;
    // Pads so a zero stands before the point: numerator 5 with 2 digits becomes "005", then
    // "0.05".
    if (static_cast<int>(digits.size()) <= value.digits)
        digits.insert(0, static_cast<std::size_t>(value.digits) + 1 - digits.size(), '0');
    const std::size_t point = digits.size() - static_cast<std::size_t>(value.digits);
    return digits.substr(0, point) + "." + digits.substr(point);
}

std::string pointText(const Decimal& value) {
    const Wide scale = powerOfTen(value.digits);
    if (value.digits == 0) return digitsOf(value.numerator);
    // Unlike exactText, keeps every written digit: 205/100 gives "5", padded to "05", so "2.05",
    // and 250/100 stays "2.50".
    std::string fraction = digitsOf(value.numerator % scale);
    fraction.insert(0, static_cast<std::size_t>(value.digits) - fraction.size(), '0');
    return digitsOf(value.numerator / scale) + "." + fraction;
}

std::string fractionText(const Decimal& value) {
    std::string denominator = "1";
    // The denominator is 10^digits written out, so 2997 with 2 digits gives "2997/100".
    denominator.append(static_cast<std::size_t>(value.digits), '0');
    return digitsOf(value.numerator) + "/" + denominator;
}

}  // namespace capture
