#!/usr/bin/python3
"""The web page's clock against the sound heard, in each browser engine: figures, no verdict.

Each engine plays the page into a PulseAudio null sink of its own (Chromium
headless too: it plays into the server PULSE_SERVER names) while
monitor-recorder records the sink's monitor; every frame the page draws is
held against the song frame heard when the page read its clock
(tests/web/heard.py, which says how the page's moments are mapped onto the
recorder's): the picture's lead over the sound, positive where the picture
is ahead.

  heard_lag_benchmark.py PAGE --recorder monitor-recorder --wav-tool tarnwick-wav
                         [--engines chromium,firefox,webkit] [--seconds S]
                         [--sources [outputTimestamp,currentTime]]

Each engine plays once with the page's own choice of clock source; --sources
adds a run with each source named forced (?clock=...), in Gecko too,
where reading the latency can hang the page (such a run says it has no
figures). A forced run also reads what the context says of its latency twice
a second and prints it beside the latency heard (the latency the page took
and the lead). S seconds of frames (default 20) from the song's first half
second on are compared. The mapping's round trips (its error is within half
the least) and how far its offsets before and after the run are apart are
printed. The lead's spread depends on the machine's load.
"""
import argparse
import os
import statistics
import sys
import tempfile

import numpy as np
import websocket

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts: the source tree stays as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
from browser import TestFailure  # noqa: E402
from heard import leads, play_heard  # noqa: E402
from song_match import song_frames  # noqa: E402

SOURCES = ("outputTimestamp", "currentTime")


def run(engine, page, source, args, expected, work):
    name = f"{engine}, {'clock=' + source if source else 'its own choice'}"
    os.makedirs(work)
    try:
        played = play_heard(engine, page, source, args.seconds, args.recorder, work)
    except TestFailure as failure:
        print(f"{name}: no figures: {failure}", flush=True)
        return
    except (websocket.WebSocketException, OSError) as failure:
        # A page that hangs leaves the driver's call without an answer.
        print(f"{name}: no figures: the page stopped answering (it hung): {failure or type(failure).__name__}",
              flush=True)
        return
    state, before, after = played["state"], played["before"], played["after"]
    lead = leads(played, expected, args.seconds)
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
    if played["readings"]:
        print(f"{name}: the output's latency as heard {(state['latency'] * 1000 + np.median(lead)):.1f} ms "
              f"(the latency taken and the lead); {latency_readings(played['readings'], state['startTime'])}",
              flush=True)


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
