"""The web page's clock against the sound heard: the page plays in an engine
into a PulseAudio null sink of its own while monitor-recorder records the
sink's monitor with the moment each frame was heard; every frame the page
drew is then held against the song frame the sink was playing when the page
read its clock, or when the frame was shown, found in the recording sample
for sample (as the native programs' heard case does).

    run = play_heard("firefox", page, None, 8, recorder, work)   # or source "currentTime" ...
    expected = song_frames(wav_tool, work)
    lead = leads(run, expected, 8)                    # ms, positive: the picture ahead
    lead = leads(run, expected, 8, DRAWN, shown=True) # the position drawn, when shown

A source ("outputTimestamp" or "currentTime") forces the page's clock to it
(?clock=...), in Gecko too, and the context's latencies are then read
twice a second (run["readings"], as READING has them).

The page's moments (performance.now()) are mapped onto the recorder's
(CLOCK_MONOTONIC) by round trips: CLOCK_MONOTONIC is read, the page asked for
performance.now(), and CLOCK_MONOTONIC read again; the page's reading lies
between the two, so the round trip with least time bounds the mapping's
error by half of it. Both clocks are monotonic in the three engines, so the
offset holds over a run: it is measured before the start and after the run.
"""
import os
import sys
import time

import numpy as np

from browser import TestFailure, open_browser  # noqa: E402
from piece_timing import SAMPLE_RATE  # noqa: E402
from song_match import heard_at, heard_frames, song_frame_heard  # noqa: E402

READY = 'document.getElementById("message").textContent.startsWith("tarnwick:")'

ROUND_TRIPS = 30
# The playing context's latencies: [performance.now(), currentTime, the output
# timestamp's contextTime and performanceTime, outputLatency, baseLatency].
READING = ("(c => { const s = c.getOutputTimestamp(); return [performance.now(), c.currentTime, s.contextTime,"
           " s.performanceTime, c.outputLatency, c.baseLatency]; })(tarnwickTest.context())")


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


def play_heard(engine, page, source, seconds, recorder, work):
    """Plays the page for `seconds` and one more while the sink is recorded:
    the page's state, the readings, the offsets (and round trips) before and
    after, and the recording's files."""
    query = f"?clock={source}" if source else ""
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
    return {"state": state, "readings": readings, "before": before, "after": after, "sound": sound,
            "times": times}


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


# The page's log's columns (page_hooks.js): the position read, the moment it
# was read, the position drawn and the animation frame's timestamp.
READ, READ_AT, DRAWN, FRAME_TIME = 0, 1, 5, 6


def leads(run, expected, seconds, column=READ, shown=False):
    """The picture's lead over the sound for every frame drawn from the song's
    first half second on for `seconds`, in ms (positive: the picture ahead): of
    the position in `column` (READ or DRAWN) over the sound heard when the clock
    was read, or (shown) when the frame was on screen: at the next animation
    frame's timestamp, the moment the frame after began, by which the browser
    has shown this one."""
    recording = np.fromfile(run["sound"], np.float32)
    recording = recording[:recording.size // 2 * 2].reshape(-1, 2)
    moments, heard, _ = heard_frames(run["times"])
    offset = (run["before"][0] + run["after"][0]) / 2
    log = run["state"]["log"]
    found, lag = [], None
    for entry, following in zip(log, log[1:] + [None]):
        position = entry[column]
        if not SAMPLE_RATE // 2 <= position <= (seconds + 0.5) * SAMPLE_RATE or (shown and following is None):
            continue
        now = following[FRAME_TIME] if shown else entry[READ_AT]
        frame = heard_at(moments, heard, offset + now / 1000)
        if frame is None:
            continue
        song_frame, lag = song_frame_at(recording, expected, frame, position, lag)
        if song_frame is not None:
            found.append((position - song_frame) / SAMPLE_RATE * 1000)
    return np.array(found)
