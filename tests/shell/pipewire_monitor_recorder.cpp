// Records what a PipeWire sink plays, from its monitor, with the moment each
// frame was heard: the tests hold the piece's clock against it on PipeWire,
// as against monitor-recorder on PulseAudio.
//
//   pipewire-monitor-recorder SINK SOUND.raw [TIMES.txt]     until SIGTERM or SIGINT
//
// SOUND.raw gets the frames, float32 stereo at 44,100 Hz (PipeWire resamples
// them from its graph's rate), from the first the monitor gives. It asks for
// that rate as a player of the song would: where the graph may switch rates
// (default.clock.allowed-rates) it runs at 44,100 Hz from the recorder's start. TIMES.txt,
// where named, gets a line per cycle of the graph in monitor-recorder's
// form: the moment (CLOCK_MONOTONIC, seconds), the frames recorded so far and
// a latency in microseconds, signed, the frame heard at that moment being
// frames + latency x rate. The moment is the cycle's start, which the graph
// stamps itself: the sink plays a cycle's frames from there, and its monitor
// passes them on in that cycle, so the first frame of the cycle was heard at
// its start (the latency is minus the cycle's frames), less what the
// resampler on the way here still held back (a few dozen of the graph's
// frames). When the recorder itself ran or read them does not count: that
// comes late by however long the system took to schedule it, unevenly.
//
// The frames are taken in the graph's own thread (a cycle missed is a cycle
// lost) and written out by another, so that a slow disk cannot hold the
// graph up. Exit status 0 when stopped; 1 with one line on stderr where the
// stream failed, or where the writer fell behind and frames were lost.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t sampleRate = 44100;
constexpr std::size_t frameBytes = 2 * sizeof(float);

// What the graph's thread hands the writer: the sound, and a record per cycle.
struct Cycle {
    std::int64_t heardNanos;   // when its first frame was heard, CLOCK_MONOTONIC
    std::uint64_t framesBefore;
    std::uint32_t frames;
};
constexpr std::size_t soundRingBytes = std::size_t{1} << 24;  // about 47 s
constexpr std::size_t cycleRingSize = 1 << 14;
std::vector<char> soundRing(soundRingBytes);
std::vector<Cycle> cycleRing(cycleRingSize);
std::atomic<std::uint64_t> soundWritten, soundRead;  // bytes, ever
std::atomic<std::uint64_t> cyclesWritten, cyclesRead;
std::atomic<std::uint64_t> framesLost;
std::atomic<bool> streamFailed;

pw_main_loop* loop;
pw_stream* stream;
char failure[200];

// In the graph's thread, once a cycle: the monitor's frames of this cycle.
void process(void*) {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer) return;
    const spa_data& data = buffer->buffer->datas[0];
    if (data.data && data.chunk->size > 0) {
        const std::uint32_t bytes = data.chunk->size / frameBytes * frameBytes;
        pw_time time{};
        pw_stream_get_time_n(stream, &time, sizeof time);
        const std::uint64_t head = soundWritten.load(std::memory_order_relaxed);
        const std::uint64_t cycles = cyclesWritten.load(std::memory_order_relaxed);
        if (head + bytes - soundRead.load(std::memory_order_acquire) > soundRingBytes ||
            cycles - cyclesRead.load(std::memory_order_acquire) >= cycleRingSize) {
            framesLost.fetch_add(bytes / frameBytes, std::memory_order_relaxed);
        } else {
            const char* from = static_cast<const char*>(data.data) + data.chunk->offset % data.maxsize;
            for (std::uint32_t done = 0; done < bytes;) {
                const std::size_t at = (head + done) % soundRingBytes;
                const std::size_t run = std::min<std::size_t>(bytes - done, soundRingBytes - at);
                std::memcpy(soundRing.data() + at, from + done, run);
                done += static_cast<std::uint32_t>(run);
            }
            const std::int64_t heldBack = time.rate.denom == 0 ? 0
                : static_cast<std::int64_t>(time.buffered) * 1000000000 * time.rate.num / time.rate.denom;
            cycleRing[cycles % cycleRingSize] = {time.now - heldBack, head / frameBytes,
                                                 bytes / static_cast<std::uint32_t>(frameBytes)};
            soundWritten.store(head + bytes, std::memory_order_release);
            cyclesWritten.store(cycles + 1, std::memory_order_release);
        }
    }
    pw_stream_queue_buffer(stream, buffer);
}

void stateChanged(void*, pw_stream_state, pw_stream_state state, const char* error) {
    if (state != PW_STREAM_STATE_ERROR) return;
    std::snprintf(failure, sizeof failure, "the stream failed: %s", error ? error : "no reason given");
    streamFailed.store(true);
    pw_main_loop_quit(loop);
}

void quit(void*, int) { pw_main_loop_quit(loop); }

// The writer: drains the rings into the files until told to stop, then once more.
void writeOut(FILE* sound, FILE* times, const std::atomic<bool>& stop) {
    for (bool last = false; !last;) {
        last = stop.load(std::memory_order_acquire);
        const std::uint64_t soundEnd = soundWritten.load(std::memory_order_acquire);
        const std::uint64_t cyclesEnd = cyclesWritten.load(std::memory_order_acquire);
        for (std::uint64_t at = soundRead.load(std::memory_order_relaxed); at < soundEnd;) {
            const std::size_t offset = at % soundRingBytes;
            const std::size_t run = std::min<std::uint64_t>(soundEnd - at, soundRingBytes - offset);
            std::fwrite(soundRing.data() + offset, 1, run, sound);
            at += run;
            soundRead.store(at, std::memory_order_release);
        }
        std::fflush(sound);
        for (std::uint64_t at = cyclesRead.load(std::memory_order_relaxed); at < cyclesEnd; ++at) {
            const Cycle& cycle = cycleRing[at % cycleRingSize];
            if (times)
                std::fprintf(times, "%.9f %llu %.3f\n", cycle.heardNanos * 1e-9,
                             static_cast<unsigned long long>(cycle.framesBefore + cycle.frames),
                             -1e6 * cycle.frames / sampleRate);
            cyclesRead.store(at + 1, std::memory_order_release);
        }
        if (times) std::fflush(times);
        if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: pipewire-monitor-recorder SINK SOUND.raw [TIMES.txt]\n");
        return 2;
    }
    FILE* sound = std::fopen(argv[2], "wb");
    FILE* times = argc == 4 ? std::fopen(argv[3], "w") : nullptr;
    if (!sound || (argc == 4 && !times)) {
        std::fprintf(stderr, "pipewire-monitor-recorder: cannot write %s: %s\n", !sound ? argv[2] : argv[3],
                     std::strerror(errno));
        if (sound) {  // no recording without its times
            std::fclose(sound);
            std::remove(argv[2]);
        }
        return 1;
    }
    pw_init(&argc, &argv);
    loop = pw_main_loop_new(nullptr);
    pw_loop_add_signal(pw_main_loop_get_loop(loop), SIGTERM, quit, nullptr);
    pw_loop_add_signal(pw_main_loop_get_loop(loop), SIGINT, quit, nullptr);

    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = process;
    events.state_changed = stateChanged;
    pw_properties* properties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Music",
                          PW_KEY_TARGET_OBJECT, argv[1], PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_RATE, "1/44100",
                          nullptr);
    stream = pw_stream_new_simple(pw_main_loop_get_loop(loop), "pipewire-monitor-recorder", properties, &events,
                                  nullptr);
    std::uint8_t podSpace[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podSpace, sizeof podSpace);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = sampleRate;
    format.channels = 2;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* parameters[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (!stream || pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, parameters, 1) < 0) {
        std::fprintf(stderr, "pipewire-monitor-recorder: cannot record %s: no stream to PipeWire\n", argv[1]);
        return 1;
    }

    std::atomic<bool> stop{false};
    std::thread writer(writeOut, sound, times, std::cref(stop));
    pw_main_loop_run(loop);
    pw_stream_disconnect(stream);  // the graph's thread calls process() no more
    stop.store(true, std::memory_order_release);
    writer.join();
    pw_stream_destroy(stream);
    pw_main_loop_destroy(loop);
    pw_deinit();
    const bool written = std::fclose(sound) == 0 && (!times || std::fclose(times) == 0);
    if (streamFailed.load()) {
        std::fprintf(stderr, "pipewire-monitor-recorder: %s\n", failure);
        return 1;
    }
    if (const std::uint64_t lost = framesLost.load()) {
        std::fprintf(stderr, "pipewire-monitor-recorder: %llu frames lost: the writer fell behind\n",
                     static_cast<unsigned long long>(lost));
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "pipewire-monitor-recorder: cannot write the recording: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
