// The song's frames as the tools write them: integer or float samples, little
// endian, interleaved stereo, taken from the sound buffer as soon as the
// render thread has published them.
//
// Use, with the render thread started:
//   writeSongSamples(from, to, SampleFormat::integer16,
//                    [&](const std::uint8_t* bytes, std::size_t size, std::uint32_t first, std::uint32_t end) {
//                        return out.write(bytes, size, error);
//                    });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tools {

enum class SampleFormat { float32, integer16, integer24 };

// Bytes of one sample in `format`.
int sampleBytes(SampleFormat format);

// Receives each chunk's samples, frames [first, end); false stops the writing.
using SampleSink =
    std::function<bool(const std::uint8_t* bytes, std::size_t size, std::uint32_t first, std::uint32_t end)>;

// Frames [from, to) of the song in `format`, chunk by chunk in order, each one
// once the render thread has written it; frames at or past the song's end are
// silence. True when every chunk was taken, false when the sink stopped it.
bool writeSongSamples(std::uint32_t from, std::uint32_t to, SampleFormat format, const SampleSink& sink);

}  // namespace tools
