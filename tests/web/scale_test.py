#!/usr/bin/python3
"""The drawing's scale in the page, in headless Chromium (tests/web/CMakeLists.txt).

    scale_test.py PAGE CAPTURE

Playing in a tiny window, quick enough for every frame, the page draws at
full size. Made 1280x720 while playing, its scale falls and then holds for
10 s, the clock still runs at the audio rate, and it draws markedly more
frames a second than the page fixed at full size by ?scale=1 does at the same
moments of the song. A still asked for at a chosen moment and size is drawn at
that size, whatever the scale, and is the native still of that moment.

Prints the figures it measures; exits 1 with a line starting FAIL on a failure.
"""
import base64
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ beside browser.py: the source tree stays as it is
from browser import Chromium, TestFailure
from page_test import READY, SAMPLE_RATE, check, clock_figures, difference, page_url, read_png, same_picture

TINY = (16, 9)
WIDE = (1280, 720)
STEADY_MS = 10000


def window(browser, size):
    width, height = size
    browser.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                 mobile=False, screenWidth=width, screenHeight=height)


def start_tiny(browser, page, query):
    """Opens the page in the tiny window (its still is quick there) and plays it."""
    window(browser, TINY)
    browser.open(page_url(page, query))
    browser.wait_for(READY, what="the still and the play line")
    browser.click(TINY[0] // 2, TINY[1] // 2)
    browser.wait_for("(s => s.playing && s.log.length > 0)(tarnwickTest.state())", timeout=60, what="playing")


def frames_after(log, ms):
    return [entry for entry in log if entry[1] >= ms]


def frame_rate(log):
    """Frames a second over the log but its first frame: the frame after a
    change of size comes at once while the GPU takes the change in, and after
    that frames may come in pairs, one at once after the other."""
    return (len(log) - 2) / (log[-1][1] - log[1][1]) * 1000


def adaptive(browser, page):
    start_tiny(browser, page, "")
    tiny = browser.wait_for("(s => s.log[s.log.length - 1][1] - s.log[0][1] >= 5000 && s)(tarnwickTest.state())",
                            timeout=60, what="five seconds in the tiny window")
    print(f"{TINY[0]}x{TINY[1]}: scale {tiny['scale']}, {tiny['fps']:.1f} frames/s")
    check(tiny["scale"] == 1 and not tiny["scaleChanges"] and tiny["size"] == list(TINY),
          f"in the tiny window the page draws at {tiny['size']}, scale {tiny['scale']}, changed {tiny['scaleChanges']}")

    window(browser, WIDE)
    resized = browser.evaluate("performance.now()")
    # The scale falls once the first frame at full size is through, then
    # holds over frames drawn for STEADY_MS.
    steady = browser.wait_for(
        f"(s => {{ const change = s.scaleChanges[s.scaleChanges.length - 1];"
        f" const held = change && change[0] > {resized} ? s.log.filter(e => e[1] >= change[0]) : [];"
        f" return held.length >= 3 && held[held.length - 1][1] - held[0][1] >= {STEADY_MS} && s; }})(tarnwickTest.state())",
        timeout=240, what=f"the scale to fall and hold for {STEADY_MS / 1000:.0f} s at {WIDE[0]}x{WIDE[1]}")
    changes = [change for change in steady["scaleChanges"] if change[0] > resized]
    last_change = changes[-1][0]
    held = frames_after(steady["log"], last_change)
    fps = frame_rate(held)
    print(f"{WIDE[0]}x{WIDE[1]} adaptive: scale {steady['scale']} ({steady['size'][0]}x{steady['size'][1]}) "
          f"{(last_change - resized) / 1000:.1f} s after the resize, in {len(changes)} step(s); then "
          f"{fps:.2f} frames/s over {(held[-1][1] - held[0][1]) / 1000:.1f} s from {held[0][0] / SAMPLE_RATE:.1f} s of the song")
    check(steady["scale"] < 1, "the scale did not fall")
    check(steady["size"] == [int(WIDE[0] * steady["scale"] + 1e-6), int(WIDE[1] * steady["scale"] + 1e-6)],
          f"at scale {steady['scale']} the page draws at {steady['size']}")

    # The clock, over the whole run and its changes of size: never backwards,
    # at the audio rate.
    clock_figures("chromium, its scale changing", steady)
    return fps, held[0][0]


def full_size(browser, page, from_frames):
    """Plays at ?scale=1 from the song's frame from_frames, made 1280x720 at once."""
    start_tiny(browser, page, f"?scale=1&from={from_frames}")
    window(browser, WIDE)
    # Four frames at full size once it is drawn at that size: three intervals.
    sized = browser.wait_for(f"tarnwickTest.state().size[0] === {WIDE[0]} && performance.now()", timeout=240,
                             what=f"a frame at {WIDE[0]}x{WIDE[1]}")
    drawn = browser.wait_for(f"(s => s.log.filter(e => e[1] >= {sized}).length >= 4 && s)(tarnwickTest.state())",
                             timeout=300, what="four frames at full size")
    log = frames_after(drawn["log"], sized)
    fps = frame_rate(log)
    print(f"{WIDE[0]}x{WIDE[1]} at ?scale=1: {drawn['size'][0]}x{drawn['size'][1]}, {fps:.2f} frames/s "
          f"from {log[0][0] / SAMPLE_RATE:.1f} s of the song")
    check(drawn["scale"] == 1 and not drawn["scaleChanges"] and drawn["size"] == list(WIDE),
          f"?scale=1 draws at {drawn['size']}, scale {drawn['scale']}")
    return fps


def still_at_size(browser, capture):
    """While playing at a fallen scale: a still asked for at 320x180 is drawn at that size, of that moment."""
    width, height, seconds = 320, 180, 28.0
    pixels = base64.b64decode(browser.evaluate(f"tarnwickTest.drawAt({seconds / 2}, {width}, {height})"))
    check(len(pixels) == width * height * 4, f"readPixels gave {len(pixels)} bytes for {width}x{height}")
    rows = [bytes(b for i, b in enumerate(pixels[y * width * 4:(y + 1) * width * 4]) if i % 4 < 3)
            for y in range(height)][::-1]
    with tempfile.TemporaryDirectory(prefix="tarnwick-web-scale-") as folder:
        path = os.path.join(folder, "still.png")
        subprocess.run([capture, "--at", str(seconds), "--size", f"{width}x{height}", "-o", path], check=True)
        native = read_png(path)
    same = difference((width, height, rows), native)
    print(f"still at {seconds} s, {width}x{height}, after the scale fell: {same[0]:.2f} / {same[1]:.1f} from the native one")
    check(same_picture(same), "after the scale fell, the page's still is not the native still of the same moment")


def scale(page, capture):
    with Chromium() as browser:
        adaptive_fps, held_from = adaptive(browser, page)
        still_at_size(browser, capture)
        # The same moments of the song at full size: they cost as much.
        full_fps = full_size(browser, page, held_from)
    print(f"{WIDE[0]}x{WIDE[1]}: adaptive {adaptive_fps:.2f} frames/s, full size {full_fps:.2f} frames/s "
          f"({adaptive_fps / full_fps:.1f} times)")
    check(adaptive_fps >= 2 * full_fps, "the adaptive page is not markedly quicker than the full size")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        scale(*sys.argv[1:])
    except TestFailure as failure:
        sys.exit(f"FAIL: {failure}")
