#!/usr/bin/python3
"""The web page's clock against the sound heard, in each browser engine: figures, no verdict.

Each engine plays the page into a PulseAudio null sink of its own (Chromium
headless too: it plays into the server PULSE_SERVER names) while
monitor-recorder records the sink's monitor with the moment each frame was
heard. Every frame the page draws is then held against the song frame the sink
was playing when the page read its clock, found in the recording sample for
sample (as the native programs' heard case does): the picture's lead over the
sound, positive where the picture is ahead.

  heard_lag_benchmark.py PAGE --recorder monitor-recorder --wav-tool tarnwick-wav
                         [--engines chromium,firefox,webkit] [--seconds S]
                         [--sources [outputTimestamp,currentTime]]

Each engine plays once with the page's own choice of clock source; --sources
adds a run with each source named forced (?test&clock=...), in Gecko too,
where reading the latency can hang the page (such a run says it has no
figures). A forced run also reads what the context says of its latency twice
a second and prints it beside the latency heard. S seconds of frames
(default 20) from the song's first half second on are compared.

The page's moments (performance.now(), milliseconds since its time origin)
are mapped onto the recorder's (CLOCK_MONOTONIC) by round trips: the
benchmark reads CLOCK_MONOTONIC, asks the page for performance.now(), and
reads it again; the page's reading lies between the two, and the round trip
with the least time bounds the mapping's error by half of it. Both clocks are
monotonic in the three engines, so the offset holds over a run: it is
measured before and after, and the two are printed. The lead's figures
depend on the machine's load (the sink's timing does not, the page's frames
do).
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np
import websocket

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts: the source tree stays as it is
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "web"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "shell"))
from browser import TestFailure, open_browser  # noqa: E402
from end_to_end import heard_at, heard_frames, song_frame_heard  # noqa: E402
from song_match import song_frames  # noqa: E402

SAMPLE_RATE = 44100
READY = 'document.getElementById("message").textContent.startsWith("tarnwick:")'
# The sources a run can force, per engine, beside the page's own choice.
SOURCES = ("outputTimestamp", "currentTime")
ROUND_TRIPS = 30
# The playing context's latencies: [performance.now(), currentTime, the output
# timestamp's contextTime and performanceTime, outputLatency, baseLatency].
READING = ("(c => { const s = c.getOutputTimestamp(); return [performance.now(), c.currentTime, s.contextTime,"
           " s.performanceTime, c.outputLatency, c.baseLatency]; })(stage.run.context)")


def page_offset(browser):
    """(CLOCK_MONOTONIC less the page's performance.now(), in seconds; the
    least round trip, in ms): the offset from the round trip with least time."""
    best = None
    for _ in range(ROUND_TRIPS):
        before = time.monotonic()
        now = browser.evaluate("performance.now()")
        after = time.monotonic()
        if best is None or after - before < best[1]:
            best = ((before + after) / 2 - now / 1000, after - before)
    return best[0], best[1] * 1000


def start_recorder(desk, recorder, work):
    """monitor-recorder on the desk's sink, once its first two seconds are in."""
    sound, times = os.path.join(work, "heard.raw"), os.path.join(work, "heard.txt")
    with desk.log("recorder.log") as log:
        process = desk.spawn([recorder, "piece.monitor", sound, times], env=desk.program_env(), stderr=log)
    deadline = time.monotonic() + 60
    while not os.path.exists(sound) or os.path.getsize(sound) < 2 * SAMPLE_RATE * 8:
        if process.poll() is not None or time.monotonic() > deadline:
            raise TestFailure("the monitor's recording did not start")
        time.sleep(0.2)
    return process, sound, times


def play(engine, page, source, seconds, recorder, work):
    """Plays the page while the sink is recorded; returns the page's state, the
    offsets before and after, and the recording's files."""
    query = "?test" + (f"&clock={source}" if source else "")
    with open_browser(engine, sound=True) as browser:
        process, sound, times = start_recorder(browser.desk, recorder, work)
        browser.open(f"file://{os.path.abspath(page)}{query}")
        browser.wait_for(READY, timeout=150, what="the still and the play line")
        before = page_offset(browser)
        browser.click(*browser.viewport_centre())
        browser.wait_for("tarnwickTest.state().frames > 0", timeout=90, what="the first frame")
        # A forced run also reads the context's latencies twice a second.
        readings, deadline = [], time.monotonic() + seconds + 60
        while not browser.evaluate(f"tarnwickTest.state().frames >= {int((seconds + 1) * SAMPLE_RATE)}"):
            if time.monotonic() > deadline:
                raise TestFailure(f"the clock did not reach {seconds + 1} s")
            if source:
                readings.append(browser.evaluate(READING))
            time.sleep(0.5)
        state = browser.evaluate("tarnwickTest.state()")
        after = page_offset(browser)
        browser.press("Escape")
        browser.desk.stop(process)
        return state, readings, before, after, sound, times


def song_frame_at(recording, expected, frame, near, lag):
    """The song frame recording frame `frame` is: at the lag found last where a
    twentieth of a second there still is the song's, else searched for as the
    native heard case does; and the lag, None where it is silent."""
    length = SAMPLE_RATE // 20
    if lag is not None and frame >= lag:
        heard = recording[frame:frame + length]
        partner = expected[frame - lag:frame - lag + length]
        if heard.any() and len(heard) == len(partner) and not (np.abs(heard - partner) > 1e-6).any():
            return frame - lag, lag
    song_frame = song_frame_heard(recording, expected, frame, near)
    return song_frame, None if song_frame is None else frame - song_frame


def leads(state, offset, sound, times, expected, seconds):
    """The picture's lead over the sound for every frame drawn from the song's
    first half second on for `seconds`, in ms."""
    recording = np.fromfile(sound, np.float32)
    recording = recording[:recording.size // 2 * 2].reshape(-1, 2)
    moments, heard, _ = heard_frames(times)
    found, lag = [], None
    for position, now, *_ in state["log"]:
        if not SAMPLE_RATE // 2 <= position <= (seconds + 0.5) * SAMPLE_RATE:
            continue
        frame = heard_at(moments, heard, offset + now / 1000)
        if frame is None:
            continue
        song_frame, lag = song_frame_at(recording, expected, frame, position, lag)
        if song_frame is not None:
            found.append((position - song_frame) / SAMPLE_RATE * 1000)
    return np.array(found)


def run(engine, page, source, args, expected, work):
    name = f"{engine}, {'clock=' + source if source else 'its own choice'}"
    os.makedirs(work)
    try:
        state, readings, before, after, sound, times = play(engine, page, source, args.seconds, args.recorder,
                                                            work)
    except (TestFailure, websocket.WebSocketException, OSError) as failure:
        # A page that hangs leaves the driver's call without an answer.
        print(f"{name}: no figures: {failure or type(failure).__name__}", flush=True)
        return
    offset = (before[0] + after[0]) / 2
    lead = leads(state, offset, sound, times, expected, args.seconds)
    fault = f" (output timestamp not taken: {state['clockFault']})" if state["clockFault"] else ""
    if len(lead) < 5:
        print(f"{name}: clock from {state['clockSource']}{fault}: only {len(lead)} frames found in the sound")
        return
    p5, q1, q3, p95 = np.percentile(lead, [5, 25, 75, 95])
    print(f"{name}: clock from {state['clockSource']}{fault}, latency taken as {state['latency'] * 1000:.1f} ms; "
          f"{len(lead)} frames over {args.seconds} s: the picture ahead of the sound by {np.median(lead):.1f} ms "
          f"at the median, {q1:.1f} to {q3:.1f} (middle half), {p5:.1f} to {p95:.1f} (5% to 95%), "
          f"{lead.min():.1f} to {lead.max():.1f} ms at the extremes; mapping: round trips of "
          f"{before[1]:.1f} and {after[1]:.1f} ms at least, offsets before and after "
          f"{(after[0] - before[0]) * 1000:+.1f} ms apart", flush=True)
    if readings:
        print(f"{name}: the output's latency as heard {(state['latency'] * 1000 + np.median(lead)):.1f} ms "
              f"(the latency taken and the lead); {latency_readings(readings, state['startTime'])}", flush=True)


def latency_readings(readings, start):
    """What the context says of its latency, in the readings after the output's
    first two seconds: the medians of outputLatency, baseLatency, and of
    currentTime less the context time the output timestamp says plays now,
    with how far its moment was from the reading's."""
    later = [r for r in readings if r[1] - start >= 2]
    if not later:
        return "no readings after the output's first two seconds"
    stamped = [r for r in later if r[3]]
    text = (f"outputLatency {statistics.median(r[4] or 0 for r in later) * 1000:.1f} ms, baseLatency "
            f"{statistics.median(r[5] or 0 for r in later) * 1000:.1f} ms, ")
    if not stamped:
        return text + "no output timestamp"
    by_stamp = [(r[1] - r[2] - (r[0] - r[3]) / 1000) * 1000 for r in stamped]
    ahead = [r[3] - r[0] for r in stamped]
    return (text + f"by the output timestamp {statistics.median(by_stamp):.1f} ms ({min(by_stamp):.1f} to "
            f"{max(by_stamp):.1f}; its moment {statistics.median(ahead):+.1f} ms from the reading's) "
            f"over {len(later)} readings")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("page")
    parser.add_argument("--recorder", required=True, help="monitor-recorder (built with the tests)")
    parser.add_argument("--wav-tool", required=True, help="tarnwick-wav")
    parser.add_argument("--engines", default="chromium,firefox,webkit")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--sources", nargs="?", const=",".join(SOURCES), default="",
                        help="also a run with each of these sources forced (default: both)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tarnwick-heard-lag-") as work:
        expected = song_frames(args.wav_tool, work)
        for engine in args.engines.split(","):
            for source in (None, *filter(None, args.sources.split(","))):
                run(engine, args.page, source, args, expected,
                    os.path.join(work, f"{engine}-{source or 'own'}"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
