// A RIFF/WAVE file as the tests read it (see wave_file.h).
#include "wave_file.h"

#include <cmath>

namespace tooltest {

// Builds from the last byte back to the first: bytes 0x10 0x27 give 0x2710. The caller must make
// sure that `at + size` lies within bytes.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

WaveFile readWave(const std::string& bytes) {
    WaveFile wave;
    // The 12-byte "RIFF", size, "WAVE" header must be whole before any chunk is read.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        wave.problem = "not a RIFF/WAVE file";
        return wave;
    }
    wave.riffSize = littleEndian(bytes, 4, 4);
    // Each chunk has an 8-byte header of tag and size; the loop stops when no whole header is
    // left.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string tag = bytes.substr(at, 4);
        const std::uint32_t size = littleEndian(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        // A chunk must lie whole in the bytes, so every read below stays in range.
        if (body + size > bytes.size()) {
            wave.problem = "cut short in its '" + tag + "' chunk";
            return wave;
        }
        if (tag == "fmt " && size >= 16) {
            wave.fmtSize = size;
            wave.formatTag = littleEndian(bytes, body, 2);
            // For the extensible format (0xFFFE) the real format code is the first two bytes of
            // the sub-format GUID, 24 bytes into the fmt body.
            if (wave.formatTag == 0xFFFE && size >= 26) wave.formatTag = littleEndian(bytes, body + 24, 2);
            wave.channels = littleEndian(bytes, body + 2, 2);
            wave.sampleRate = littleEndian(bytes, body + 4, 4);
            wave.byteRate = littleEndian(bytes, body + 8, 4);
            wave.blockAlign = littleEndian(bytes, body + 12, 2);
            wave.bitsPerSample = littleEndian(bytes, body + 14, 2);
        } else if (tag == "fact" && size >= 4) {
            wave.hasFact = true;
            wave.factFrames = littleEndian(bytes, body, 4);
        } else if (tag == "data") {
            // The position and size are still filled in, with the problem set.
            if (wave.fmtSize == 0) wave.problem = "no format chunk before the data";
            wave.dataAt = body;
            wave.dataSize = size;
            return wave;
        }
        // Chunks start on even offsets: a 5-byte body is followed by one pad byte, so the next
        // chunk starts at body + 6.
        at = body + size + (size & 1);
    }
    wave.problem = "no data chunk";
    return wave;
}

bool isNearestPcm(float sample, std::int32_t integer, int bits) {
    // For 16 bits, full is 32768.
    const double full = static_cast<double>(std::int64_t{1} << (bits - 1));
    const double scaled = static_cast<double>(sample) * full;
    // The top end: a sample of 1.0 scales to 32768, and anything from 32767.5 up must become
    // 32767.
    if (scaled >= full - 0.5) return integer == full - 1;
    // Only values below -32768 are clipped; -1.0 scales to exactly -32768 and falls to the
    // nearest-integer test.
    if (scaled < -full) return integer == -full;
    // Within range, the integer must be at most half a step from the scaled value; at an exact
    // half, either neighbour passes.
    return integer >= -full && integer <= full - 1 && std::fabs(integer - scaled) <= 0.5;
}

}  // namespace tooltest
