// The render thread and a concurrent reader, built with ThreadSanitizer: the
// song renders on its own thread while a reader takes the frames already
// published through copyWrittenFrames, as an audio output would. Any data race
// is reported by the sanitizer and fails the run; the reader also checks what
// it gets, and the finished buffer must match the song's fingerprint.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "render.h"
#include "song_hash.h"

int main() {
    std::thread renderer([] { renderSong(soundBuffer); });

    bool sound = true;
    std::uint32_t frame = 0, ahead = 0;
    std::vector<float> chunk(2 * 4096);
    while (frame < songFrames) {
        const std::uint32_t copied = copyWrittenFrames(soundBuffer, frame, 4096, chunk.data());
        for (std::uint32_t i = 0; i < 4096; ++i) {
            const float l = chunk[2 * i], r = chunk[2 * i + 1];
            if (l != r || l < -1.0f || l > 1.0f || (i >= copied && l != 0.0f)) sound = false;
        }
        if (copied == 0) {  // read before the renderer got there: zeros
            ++ahead;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        frame += copied;
    }
    renderer.join();

    const std::uint64_t hash = hashFrames(soundBuffer, songFrames);
    std::printf("read %u frames (%u reads ahead of the renderer), fingerprint %llx\n", frame, ahead,
                static_cast<unsigned long long>(hash));
    if (!sound) std::printf("FAIL: a frame read was out of range, unequal, or not zero when unwritten\n");
    if (hash != songHash) std::printf("FAIL: fingerprint differs from %llx\n", static_cast<unsigned long long>(songHash));
    return sound && hash == songHash ? 0 : 1;
}
