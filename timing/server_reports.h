// A sound server's reports on its stream, turned into the word the audio
// clock is told: which frame was heard at the report's moment. The output
// passes each report on as it came (frames taken, frames its sink still
// holds, whether the stream plays, the moment, on the monotonic clock); the
// rules for reading them are all here.
//
//   ServerReports reports{};                                      // with the stream
//   reports.graphCycles = true;                                   // a server that runs a graph of cycles (PipeWire)
//   audioClockReport(clock, reports, {taken, held, playing, at}); // at every report
//   serverReportsMoved(reports);                                  // the stream moved to another sink
//
// The frames the server has taken less those its sink still holds were being
// heard at the moment of the report. A report's moment can only come late,
// never early (the server stamps it after it has measured, and sooner or
// later as its main thread gets the processor), and a late stamp puts the
// sound behind where it is: of the reports of the last second, carried on to
// the latest one's moment at the sample rate, the clock takes the furthest.
// (The server's client library smooths such a step over seconds instead.)
// While the stream does not play, the latest report alone says where it
// stopped; nor do the reports from before the stream moved to another sink
// count, since that sink may play it later than the one it left.
//
// Once every frame was handed over and the server has taken them all (or
// stopped the stream), its sink still plays the last of them while the
// stream, run dry, stops counting: from then on the clock moves on from the
// last report by itself.
//
// A graph of cycles (PipeWire's) takes a stream's frames a cycle's worth (its
// quantum) at a time, and one cycle before its sink plays them; the frames
// taken count a whole cycle as soon as it starts, and the sink's latency it
// reports counts neither. So the frame heard is two quanta behind the one
// the report says. The quantum is not reported either: it is the smallest
// step of the frames taken from one report to the next. The output asks for
// reports more often than the cycles come, yet a loaded server may answer
// two cycles at once for a while: the smallest step stands until one as small
// or smaller comes, or for serverQuantumMicros at least.
#pragma once

#include <cstdint>

#include "audio_clock.h"

namespace timing {

struct ServerReport {
    std::int64_t taken;  // frames the server has taken from the stream
    std::int64_t held;   // frames its sink still holds
    bool playing;        // the stream plays: neither filling nor run dry
    std::int64_t at;     // the report's moment, monotonic microseconds
};

constexpr int serverReportsKept = 32;                 // more than a second's worth
constexpr std::int64_t serverReportsSpanMicros = 1000000;
constexpr std::int64_t serverQuantumMicros = 10000000;

struct ServerReports {
    bool graphCycles;  // the server runs a graph of cycles
    struct Heard {
        std::int64_t frame;
        std::int64_t at;
    } kept[serverReportsKept];  // of the reports while the stream plays
    int count, next;
    std::int64_t lastTaken;  // at the latest report
    std::int64_t quantum;    // frames of the graph's cycle, 0 until a step was seen
    std::int64_t quantumAt;  // when that step was last seen
};

// The frame the report says was heard at its moment, before the graph's
// cycles are counted out.
inline std::int64_t serverReportsFurthest(ServerReports& reports, const ServerReport& report) {
    const ServerReports::Heard latest{report.taken - report.held, report.at};
    if (!report.playing) {
        reports.count = reports.next = 0;
        return latest.frame;
    }
    reports.kept[reports.next] = latest;
    reports.next = (reports.next + 1) % serverReportsKept;
    if (reports.count < serverReportsKept) ++reports.count;
    std::int64_t heard = latest.frame;
    for (int i = 0; i < reports.count; ++i) {
        const ServerReports::Heard& r = reports.kept[i];
        if (latest.at - r.at > serverReportsSpanMicros) continue;
        const std::int64_t carried = r.frame + (latest.at - r.at) * std::int64_t{sampleRate} / 1000000;
        if (carried > heard) heard = carried;
    }
    return heard;
}

// The stream moved to another sink: the frame heard starts anew from the
// next report. (The quantum stands, as the smallest step seen, until the new
// sink's own steps say otherwise.)
inline void serverReportsMoved(ServerReports& reports) { reports.count = reports.next = 0; }

inline void serverReportsNoteQuantum(ServerReports& reports, const ServerReport& report) {
    if (report.playing && reports.count > 0) {
        const std::int64_t step = report.taken - reports.lastTaken;
        if (step > 0 && (reports.quantum == 0 || step <= reports.quantum + 1 ||
                         report.at - reports.quantumAt > serverQuantumMicros)) {
            reports.quantum = step;
            reports.quantumAt = report.at;
        }
    }
    reports.lastTaken = report.taken;
}

// Tells the clock what the report says is heard. At the end, a graph's server
// may leave the last frames, less than a cycle's worth, untaken, the stream
// stopped: the sound is over all the same.
inline void audioClockReport(AudioClock& clock, ServerReports& reports, const ServerReport& report) {
    if (clock.handedOver == clock.totalFrames &&
        (report.taken >= std::int64_t{clock.handedOver} || !report.playing))
        return;
    serverReportsNoteQuantum(reports, report);
    std::int64_t heard = serverReportsFurthest(reports, report);
    if (reports.graphCycles) heard -= 2 * reports.quantum;
    if (heard < 0) heard = 0;
    if (heard > clock.handedOver) heard = clock.handedOver;
    audioClockHear(clock, static_cast<std::uint32_t>(heard), report.playing, static_cast<std::uint64_t>(report.at));
}

}  // namespace timing
