// Records what a sound server's sink plays, from its monitor, with the moment
// each frame was heard: the tests hold the piece's clock against it.
//
//   monitor-recorder SOURCE SOUND.raw TIMES.txt     until SIGTERM or SIGINT
//
// SOUND.raw gets the frames, float32 stereo at 44,100 Hz, from the first the
// monitor gives (a hole in the stream as zeros). TIMES.txt gets a line after
// every read: the moment (CLOCK_MONOTONIC, seconds), the frames recorded so
// far, and the record stream's latency in microseconds, signed: the frame
// heard at that moment is frames + latency x rate. On a sink's monitor the
// latency is negative by what the sink still holds, since the monitor passes
// on each frame as the sink takes it, before it is heard. The read size is
// kept small (5 ms) so that each line is taken soon after its frames came.
#include <pulse/pulseaudio.h>
#include <time.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 44100, 2};

pa_threaded_mainloop* loop;
FILE* sound;
FILE* times;
std::uint64_t recorded;  // frames
std::vector<float> silence;
std::atomic<bool> stopRequested;
bool failed;

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

void readable(pa_stream* stream, std::size_t, void*) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        if (data) {
            std::fwrite(data, 1, bytes, sound);
        } else {  // a hole
            silence.assign(bytes / sizeof(float), 0.0f);
            std::fwrite(silence.data(), 1, bytes, sound);
        }
        recorded += bytes / pa_frame_size(&spec);
        pa_stream_drop(stream);
    }
    const double now = monotonicSeconds();
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) == 0)
        std::fprintf(times, "%.6f %llu %lld\n", now, static_cast<unsigned long long>(recorded),
                     negative ? -static_cast<long long>(latency) : static_cast<long long>(latency));
}

void changed(pa_stream* stream, void*) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) failed = true;
    pa_threaded_mainloop_signal(loop, 0);
}

void contextChanged(pa_context* context, void*) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) failed = true;
    pa_threaded_mainloop_signal(loop, 0);
}

void requestStop(int) { stopRequested.store(true); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: monitor-recorder SOURCE SOUND.raw TIMES.txt\n");
        return 2;
    }
    sound = std::fopen(argv[2], "wb");
    times = std::fopen(argv[3], "w");
    if (!sound || !times) {
        std::fprintf(stderr, "monitor-recorder: cannot write %s or %s\n", argv[2], argv[3]);
        return 1;
    }
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "monitor-recorder");
    pa_context_set_state_callback(context, contextChanged, nullptr);
    pa_threaded_mainloop_start(loop);
    pa_threaded_mainloop_lock(loop);
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (!failed && pa_context_get_state(context) != PA_CONTEXT_READY) pa_threaded_mainloop_wait(loop);
    pa_stream* stream = failed ? nullptr : pa_stream_new(context, "monitor-recorder", &spec, nullptr);
    if (stream) {
        pa_stream_set_state_callback(stream, changed, nullptr);
        pa_stream_set_read_callback(stream, readable, nullptr);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(5 * PA_USEC_PER_MSEC, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        pa_stream_connect_record(stream, argv[1], &attributes, flags);
        while (!failed && pa_stream_get_state(stream) != PA_STREAM_READY) pa_threaded_mainloop_wait(loop);
    }
    pa_threaded_mainloop_unlock(loop);
    if (failed || !stream) {
        std::fprintf(stderr, "monitor-recorder: cannot record %s (%s)\n", argv[1],
                     pa_strerror(pa_context_errno(context)));
        return 1;
    }
    while (!stopRequested.load() && !failed) {
        timespec pause{0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    pa_threaded_mainloop_stop(loop);  // no read comes after this
    std::fclose(sound);
    std::fclose(times);
    const bool lost = failed;
    if (lost) std::fprintf(stderr, "monitor-recorder: the server ended the recording\n");
    return lost ? 1 : 0;
}
