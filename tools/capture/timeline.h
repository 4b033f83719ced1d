// The capture's time, exactly: decimal seconds as the person wrote them, the
// playback positions they become (floor(seconds * sampleRate), never through
// a float), the frames of a span (frame i shows from + i / fps) and the
// shards a span splits into, and the texts that say them back. No command
// line and no files: request.h reads these from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "timing.h"

namespace capture {

// A non-negative decimal number, exactly: numerator / 10^digits.
struct Decimal {
    unsigned __int128 numerator = 0;
    int digits = 0;
};

// A picture's size in pixels.
struct Size {
    int width = 0;
    int height = 0;
};

// The frames of a span: frame i shows from + i / fps, for every i whose moment
// lies before the span's end. A shard of a span is a span whose frame i is the
// whole span's frame firstFrame + i.
struct Span {
    Decimal from;
    Decimal fps{60, 0};
    std::uint32_t frameCount = 0;
    std::uint32_t firstFrame = 0;
};

// Shard K of N (1 <= K <= N): the K-th of N contiguous runs of a span's
// frames, whose counts differ by one at most.
struct Shard {
    std::uint32_t index = 1;  // K, from 1
    std::uint32_t count = 1;  // N
};

// "D+", "D+.D*" or ".D+" with at most `maxWholeDigits` before the point
// (digits past the 18th after it cannot move a position and are dropped).
// Empty for any other text.
std::optional<Decimal> parseDecimal(const std::string& text, int maxWholeDigits);

// 10^n, and floor(seconds * sampleRate) (not checked against the song).
unsigned __int128 powerOfTen(int n);
unsigned __int128 positionOf(const Decimal& seconds);

// The span from `from` to limitNumerator / limitDenominator seconds (not
// before `from`) at `fps`: its frames, ceil((limit - from) * fps) of them.
Span spanUntil(const Decimal& from, const Decimal& fps, unsigned __int128 limitNumerator,
               unsigned __int128 limitDenominator);

// floor((from + (firstFrame + frame) / fps) * sampleRate): the position frame
// `frame` shows, or for frame == frameCount, where the span's sound ends (it
// may pass the song's end, where the sound is silence).
std::uint32_t framePosition(const Span& span, std::uint32_t frame);

// The frames of shard `shard` of `span`.
Span shardSpan(const Span& span, Shard shard);

// A position as minutes, seconds and milliseconds, "M:SS.mmm", rounded down so
// that a reading never shows 60 seconds or a moment not yet reached.
std::string formatPosition(std::uint32_t position);

// The song's last moment as a clock reading and in seconds: "2:15.987 (135.987 s)".
std::string songEndText();

// A decimal as the shortest exact text ("2.50" is "2.5"), as a person writes
// a rate ("29.97", "30"), and as the fraction ffmpeg reads exactly ("2997/100").
std::string exactText(Decimal value);
std::string pointText(const Decimal& value);
std::string fractionText(const Decimal& value);

}  // namespace capture
