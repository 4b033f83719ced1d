// The SDL backend's sound, and the clock the picture reads from it.
//
// Audio: where SDL_AUDIODRIVER names no driver, the sound server's stream
// (shell/pulse/), whose timing says which frame is heard, so the picture
// waits out the server's and the device's latency. Where no server answers,
// or SDL_AUDIODRIVER names one of SDL's drivers, float32 stereo at sampleRate
// through SDL's callback, 1,024 frames per callback: the callback takes the
// frames through the reader and hands them to the audio clock, which counts
// them as heard once handed over (SDL gives no latency). The main thread reads
// the clock; no lock on either side.
#include <SDL.h>

#include <cstdlib>

#include "audio_clock.h"
#include "platform.h"
#include "pulse_output.h"
#include "sdl_backend.h"

namespace {

constexpr int audioBufferFrames = 1024;

const float* audioBuffer;
PlatformFrameReader audioReader;
timing::AudioClock audioClock;

void SDLCALL feedAudio(void*, Uint8* stream, int length) {
    const std::uint32_t frames = static_cast<std::uint32_t>(length) / (2 * sizeof(float));
    audioReader(audioBuffer, audioClock.handedOver, frames, reinterpret_cast<float*>(stream));
    timing::audioClockHandOver(audioClock, frames, timing::monotonicMicros());
}

}  // namespace

PlatformAudioStart platformPlayAudio(const float* buffer, std::uint32_t frameCount, PlatformFrameReader reader) {
    // The clock is opened here alone, afresh for each output tried: before
    // the output's thread starts.
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    timing::audioClockOpen(audioClock, frameCount);
    if ((!driver || !driver[0]) && pulseOutputPlay(buffer, reader, audioClock)) return {nullptr, false};
    audioBuffer = buffer;
    audioReader = reader;
    // SDL hands the callback exactly the frames asked for, converting where
    // the device wants otherwise.
    timing::audioClockOpen(audioClock, frameCount);
    SDL_AudioSpec wanted{};
    wanted.freq = timing::sampleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = audioBufferFrames;
    wanted.callback = feedAudio;
    SDL_AudioDeviceID device = 0;
    backend::quietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        timing::audioClockGoSilent(audioClock, timing::monotonicMicros());
        return {backend::say("no audio device (%s): the picture follows a silent clock of %u frames a second",
                             SDL_GetError(), unsigned{timing::sampleRate}),
                false};
    }
    SDL_PauseAudioDevice(device, 0);
    return {nullptr, false};
}

std::uint32_t platformFramesPlayed() { return timing::audioClockPosition(audioClock, timing::monotonicMicros()); }
