// The render thread and a concurrent reader, built with ThreadSanitizer: the
// song renders on its own thread while a reader takes the frames already
// published through copyWrittenFrames, as an audio output would. Any data race
// is reported by the sanitizer and fails the run. What the reader gathered
// must equal the finished buffer frame for frame, and that buffer must match
// the song's fingerprint.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "synth.h"
#include "song_hash.h"

using namespace timing;

using namespace synth;

int main() {
    std::thread renderer([] { renderSong(soundBuffer); });

    // Everything the reader gets, as an audio output would play it: written
    // frames as they are, frames read ahead of the renderer as zeros.
    std::vector<float> heard(2 * std::size_t{songFrames});
    bool zerosAhead = true;
    std::uint32_t frame = 0, ahead = 0;
    while (frame < songFrames) {
        const std::uint32_t count = std::min<std::uint32_t>(4096, songFrames - frame);
        float* chunk = heard.data() + 2 * std::size_t{frame};
        const std::uint32_t copied = copyWrittenFrames(soundBuffer, frame, count, chunk);
        for (std::uint32_t i = 2 * copied; i < 2 * count; ++i) zerosAhead = zerosAhead && chunk[i] == 0.0f;
        if (copied == 0) {  // read before the renderer got there
            ++ahead;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        frame += copied;
    }
    renderer.join();

    const bool sameAsBuffer = std::memcmp(heard.data(), soundBuffer, sizeof soundBuffer) == 0;
    const std::uint64_t hash = hashFrames(soundBuffer, songFrames);
    std::printf("read %u frames (%u reads ahead of the renderer), fingerprint %llx\n", frame, ahead,
                static_cast<unsigned long long>(hash));
    if (!zerosAhead) std::printf("FAIL: a frame not yet written was read as nonzero\n");
    if (!sameAsBuffer) std::printf("FAIL: the frames read differ from the finished buffer\n");
    if (hash != songHash) std::printf("FAIL: fingerprint differs from %llx\n", static_cast<unsigned long long>(songHash));
    return zerosAhead && sameAsBuffer && hash == songHash ? 0 : 1;
}
