// The song's frames as the tools write them (see song_samples.h).
#include "song_samples.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <thread>
#include <vector>

#include "pcm.h"
#include "synth.h"

namespace tools {

// The float32 case breaks out to the shared return of 4 bytes.
int sampleBytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::integer16: return 2;
        case SampleFormat::integer24: return 3;
        case SampleFormat::float32: break;
    }
    return 4;
}

bool writeSongSamples(std::uint32_t from, std::uint32_t to, SampleFormat format, const SampleSink& sink) {
    constexpr std::uint32_t chunkFrames = 4096;
    // Holds one chunk of interleaved stereo, two floats per frame, and is reused for every chunk.
    std::vector<float> frames(2 * chunkFrames);
    std::vector<std::uint8_t> bytes;
    const int width = sampleBytes(format);
    for (std::uint32_t at = from; at < to;) {
        const std::uint32_t count = std::min(chunkFrames, to - at);
        // Clamped to the song's length, so a chunk that runs past the end waits only until
        // songFrames frames are written. For example, with at = songFrames - 100 and count = 4096,
        // it waits for songFrames, not for at + 4096.
        const std::uint32_t needed = std::min(at + count, timing::songFrames);
        // The acquire load makes the frames counted as written visible before they are copied; the
        // loop polls every 2 ms.
        while (synth::framesWritten.load(std::memory_order_acquire) < needed)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        synth::copyWrittenFrames(synth::soundBuffer, at, count, frames.data());
        bytes.clear();
        for (std::uint32_t i = 0; i < 2 * count; ++i) {
            // Float samples keep their raw bits. For integers, the low width bytes are taken
            // little endian, so -1 at 16 bits becomes FF FF, and a 24-bit sample keeps its
            // two's-complement sign in three bytes.
            const std::uint32_t word = format == SampleFormat::float32
                                           ? std::bit_cast<std::uint32_t>(frames[i])
                                           : static_cast<std::uint32_t>(quantizeSample(frames[i], 8 * width));
            for (int b = 0; b < width; ++b) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
        }
        // The sink gets this chunk's frame range; returning false skips every later chunk.
        if (!sink(bytes.data(), bytes.size(), at, at + count)) return false;
        at += count;
    }
    return true;
}

}  // namespace tools
