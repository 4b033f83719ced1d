#include "pulse_output.h"

#include "program_name.h"
#include "server_reports.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t frameBytes = 2 * sizeof(float);
constexpr pa_usec_t retryMicros = 5000;  // how soon to look again for frames the renderer had not written
constexpr std::uint64_t reportMicros = 50000;
constexpr pa_usec_t graphReportMicros = 10000;  // on PipeWire: more often than its graph's cycles

// Everything below is touched by the client library's thread only, with its
// lock held, once start-up has handed over.
pa_threaded_mainloop* loop;
pa_context* context;
pa_stream* stream;
pa_time_event* retry;
pa_time_event* asker;  // on PipeWire: asks for the reports that show the graph's cycles

const float* source;
PlatformFrameReader reader;
timing::AudioClock* playbackClock;  // the clock it feeds
timing::ServerReports reports;  // the server's reports, as the clock reads them
bool started;     // start-up is over
bool silent;      // the server went away or ended the stream: the clock runs on alone
bool raised;      // the feeding thread's priority was asked for
std::uint64_t lastAsked;  // when a report was last asked for

// A real-time priority (the lowest: the server's own threads keep theirs
// above it), else a better nice level; either only where the system allows it.
void raisePriority() {
    raised = true;
    sched_param realTime{};
    realTime.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &realTime) == 0) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -11);
}

// The server's report on its stream, passed on to the clock as it came (the
// server's own time stamp, on the wall clock, carried over to the monotonic
// one); timing/server_reports.h reads it.
void tellHeard() {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing || timing->read_index_corrupt || timing->read_index < 0) return;
    timeval wallNow{};
    pa_gettimeofday(&wallNow);
    const std::int64_t now = static_cast<std::int64_t>(timing::monotonicMicros());
    const std::int64_t age = static_cast<std::int64_t>(pa_timeval_load(&wallNow)) -
                             static_cast<std::int64_t>(pa_timeval_load(&timing->timestamp));
    if (age < 0 || age > timing::serverReportsSpanMicros || age > now) return;  // the wall clock was set meanwhile: the next will do
    const timing::ServerReport report{static_cast<std::int64_t>(timing->read_index / frameBytes),
                              static_cast<std::int64_t>(timing->sink_usec * timing::sampleRate / PA_USEC_PER_SEC),
                              timing->playing != 0, now - age};
    timing::audioClockReport(*playbackClock, reports, report);
}

void lookAgain(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*);

// Hands the server up to `bytes` of the frames the renderer has written;
// where it had not written all asked for, looks again shortly.
void feed(std::size_t bytes) {
    if (!raised) raisePriority();
    std::uint32_t wanted = static_cast<std::uint32_t>(bytes / frameBytes);
    const std::uint32_t left = playbackClock->totalFrames - playbackClock->handedOver;
    if (wanted > left) wanted = left;
    while (wanted > 0) {
        void* data = nullptr;
        std::size_t size = wanted * frameBytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || size < frameBytes) break;
        const std::uint32_t frames = size / frameBytes < wanted ? static_cast<std::uint32_t>(size / frameBytes) : wanted;
        const std::uint32_t written = reader(source, playbackClock->handedOver, frames, static_cast<float*>(data));
        if (written == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        if (pa_stream_write(stream, data, written * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
        timing::audioClockWrite(*playbackClock, written);
        wanted -= written;
        if (written < frames) break;
    }
    if (wanted > 0) {
        const pa_usec_t when = pa_rtclock_now() + retryMicros;
        if (retry)
            pa_context_rttime_restart(context, retry, when);
        else
            retry = pa_context_rttime_new(context, when, lookAgain, nullptr);
    }
    // A fresh report, at most every reportMicros: the server's own reports come
    // less often the longer a stream plays.
    const std::uint64_t now = timing::monotonicMicros();
    if (now - lastAsked >= reportMicros) {
        lastAsked = now;
        if (pa_operation* asked = pa_stream_update_timing_info(stream, nullptr, nullptr)) pa_operation_unref(asked);
    }
}

void lookAgain(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*) {
    if (!silent && pa_stream_get_state(stream) == PA_STREAM_READY) feed(pa_stream_writable_size(stream));
}

void askAgain(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*) {
    if (silent || !stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
    if (pa_operation* asked = pa_stream_update_timing_info(stream, nullptr, nullptr)) pa_operation_unref(asked);
    pa_context_rttime_restart(context, asker, pa_rtclock_now() + graphReportMicros);
}

// PipeWire's PulseAudio service runs a graph of cycles: the stream asks for
// reports more often than they come, and the clock counts the cycles out.
void serverInfoCame(pa_context*, const pa_server_info* info, void*) {
    reports.graphCycles = info && info->server_name && std::strstr(info->server_name, "PipeWire");
    if (reports.graphCycles && !asker) asker = pa_context_rttime_new(context, pa_rtclock_now() + graphReportMicros, askAgain, nullptr);
}

void writeWanted(pa_stream*, std::size_t bytes, void*) {
    if (!silent) feed(bytes);
}

void timingCame(pa_stream*, void*) {
    if (!silent) tellHeard();
}

// The server moved the stream to another sink (the one it played on went):
// what was heard there no longer says where the sound is.
void streamMoved(pa_stream*, void*) { timing::serverReportsMoved(reports); }

// While the piece plays: the rest of it follows a silent clock, and the note
// that says so waits for pulseOutputNote(). The server may end the stream and
// stay (its sink was removed and no other took the stream over), or go away
// altogether.
char note[200];
std::atomic<bool> noteWaiting;

void goSilent(const char* what) {
    if (silent) return;
    silent = true;
    timing::audioClockGoSilent(*playbackClock, timing::monotonicMicros());
    std::snprintf(note, sizeof note, "%s (%s): the picture follows a silent clock of %u frames a second", what,
                  pa_strerror(pa_context_errno(context)), unsigned{timing::sampleRate});
    noteWaiting.store(true, std::memory_order_release);
}

void contextChanged(pa_context* changed, void*) {
    const pa_context_state_t state = pa_context_get_state(changed);
    if (started && !PA_CONTEXT_IS_GOOD(state)) goSilent("the sound server went away");
    pa_threaded_mainloop_signal(loop, 0);
}

void streamChanged(pa_stream* changed, void*) {
    const pa_stream_state_t state = pa_stream_get_state(changed);
    if (started && !PA_STREAM_IS_GOOD(state)) {
        const bool serverThere = PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        goSilent(serverThere ? "the sound server ended the stream" : "the sound server went away");
    }
    pa_threaded_mainloop_signal(loop, 0);
}

// Start-up, with the lock held: true once the stream is ready.
bool connectStream() {
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    pa_context_state_t contextState;
    while ((contextState = pa_context_get_state(context)) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(contextState)) return false;
        pa_threaded_mainloop_wait(loop);
    }
    if (pa_operation* asked = pa_context_get_server_info(context, serverInfoCame, nullptr)) pa_operation_unref(asked);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, timing::sampleRate, 2};
    stream = pa_stream_new(context, process::programName(), &spec, nullptr);
    if (!stream) return false;
    pa_stream_set_state_callback(stream, streamChanged, nullptr);
    pa_stream_set_write_callback(stream, writeWanted, nullptr);
    pa_stream_set_latency_update_callback(stream, timingCame, nullptr);
    pa_stream_set_moved_callback(stream, streamMoved, nullptr);
    // The whole latency, in the server's buffer and its sink's together, is
    // pulseBufferMillis; playback starts once it is full. (PULSE_LATENCY_MSEC
    // overrides it, as for any client of the library.)
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(pulseBufferMillis * PA_USEC_PER_MSEC, &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) return false;
    pa_stream_state_t streamState;
    while ((streamState = pa_stream_get_state(stream)) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(streamState)) return false;
        pa_threaded_mainloop_wait(loop);
    }
    return true;
}

}  // namespace

bool pulseOutputPlay(const float* buffer, PlatformFrameReader frameReader, timing::AudioClock& audioClock) {
    source = buffer;
    reader = frameReader;
    playbackClock = &audioClock;
    reports = timing::ServerReports{};
    loop = pa_threaded_mainloop_new();
    if (!loop) return false;
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), process::programName());
    if (context) pa_context_set_state_callback(context, contextChanged, nullptr);
    if (!context || pa_threaded_mainloop_start(loop) < 0) {
        if (context) pa_context_unref(context);
        pa_threaded_mainloop_free(loop);
        return false;
    }
    pa_threaded_mainloop_lock(loop);
    const bool ready = connectStream();
    started = ready;
    pa_threaded_mainloop_unlock(loop);
    if (ready) return true;
    // Nothing of it stays: SDL's output is tried next.
    pa_threaded_mainloop_stop(loop);
    if (stream) pa_stream_unref(stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
    stream = nullptr;
    context = nullptr;
    loop = nullptr;
    retry = asker = nullptr;  // freed with the loop
    return false;
}

const char* pulseOutputNote() { return noteWaiting.exchange(false, std::memory_order_acquire) ? note : nullptr; }
