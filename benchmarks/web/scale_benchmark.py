#!/usr/bin/python3
"""The web page's drawing scale in headless Chromium (SwiftShader): figures, no verdict.

For each window size the page plays from the same moment of the song twice,
adaptive and fixed at full size (?scale=1): it is opened and started in a tiny
window (its still is quick there), then made the size at once. Prints the
scale the adaptive page chose, how long after the resize it settled and in how
many steps, and the frames a second of both. Then a heavy shot: in a small
window, from a light shot into a heavy one, the scale before and after and how
long after the shot began it settled.

  scale_benchmark.py PAGE [--sizes 640x360,1280x720,1920x1080] [--from SECONDS]
                          [--seconds S] [--heavy WxH@FROM@SHOT]

The adaptive page is watched for S seconds (default 20) of frames at the scale
it settles at (or to the song's end); the heavy shot for S seconds.
Frames at full size in software take seconds: the full-size run waits for five
once the page draws at that size (or for the song's end). The heavy shot by
default: shot 3 (the creature close, from 24 s of the song) after shot 2,
about eight times lighter. Timings depend on the machine's load.
"""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside browser.py: the source tree stays as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
from browser import Chromium  # noqa: E402
from piece_timing import SAMPLE_RATE  # noqa: E402

READY = 'document.getElementById("message").textContent.startsWith("tarnwick:")'
TINY = (16, 9)


def window(browser, width, height):
    browser.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                 mobile=False, screenWidth=width, screenHeight=height)


def play_at(browser, page, query, size):
    """Starts the page in the tiny window, makes it size; returns the page's time of the resize."""
    window(browser, *TINY)
    browser.open(f"file://{os.path.abspath(page)}{query}")
    browser.wait_for(READY, timeout=300)
    browser.click(TINY[0] // 2, TINY[1] // 2)
    browser.wait_for("(s => s.playing && s.log.length > 0)(tarnwickTest.state())", timeout=60)
    window(browser, *size)
    return browser.evaluate("performance.now()")


def rate(log):
    """Frames a second over the log but its first frame (it comes at once
    while the GPU takes a change of size in; after it frames may come in pairs)."""
    return (len(log) - 2) / (log[-1][1] - log[1][1]) * 1000 if len(log) > 2 else float("nan")


def adaptive(browser, page, size, from_s, seconds):
    """Watches the adaptive page for seconds after its first frame at the scale it settles at."""
    resized = play_at(browser, page, f"?from={int(from_s * SAMPLE_RATE)}", size)
    # The last change, then frames drawn at that scale for the given seconds.
    s = browser.wait_for(
        f"(s => {{ const c = s.scaleChanges.filter(c => c[0] > {resized}).pop();"
        f" const held = s.log.filter(e => e[1] >= (c ? c[0] : {resized}));"
        f" return (!s.playing || held.length > 1 && held[held.length - 1][1] - held[0][1] >= {seconds * 1000}) && s; }})"
        "(tarnwickTest.state())", timeout=900)
    changes = [c for c in s["scaleChanges"] if c[0] > resized]
    settled = changes[-1][0] if changes else resized
    held = [e for e in s["log"] if e[1] >= settled]
    return {"scale": s["scale"], "size": s["size"], "steps": len(changes),
            "settle_s": (settled - resized) / 1000, "shown_s": (held[0][1] - resized) / 1000 if held else float("nan"),
            "fps": rate(held), "held_s": (held[-1][1] - held[0][1]) / 1000 if held else 0,
            "song_s": held[0][0] / SAMPLE_RATE if held else float("nan")}


def full(browser, page, size, from_s):
    play_at(browser, page, f"?scale=1&from={int(from_s * SAMPLE_RATE)}", size)
    sized = browser.wait_for(f"tarnwickTest.state().size[0] === {size[0]} && performance.now()", timeout=600)
    s = browser.wait_for(f"(s => (s.log.filter(e => e[1] >= {sized}).length >= 5 || !s.playing) && s)"
                         "(tarnwickTest.state())", timeout=900)
    log = [e for e in s["log"] if e[1] >= sized]
    return {"fps": rate(log), "song_s": log[0][0] / SAMPLE_RATE}


def heavy(browser, page, size, from_s, shot_s, seconds):
    resized = play_at(browser, page, f"?from={int(from_s * SAMPLE_RATE)}", size)
    time.sleep(seconds)
    s = browser.evaluate("tarnwickTest.state()")
    log = s["log"]
    # The page's time at which the song reached the shot.
    begins = next(e[1] for e in log if e[0] >= shot_s * SAMPLE_RATE)
    before = [c for c in s["scaleChanges"] if resized < c[0] < begins]
    after = [c for c in s["scaleChanges"] if c[0] >= begins]
    scale_before = before[-1][1] if before else 1
    print(f"heavy shot at {shot_s} s of the song, {size[0]}x{size[1]}: scale {scale_before} before "
          f"({len(before)} step(s) after the resize); "
          + (f"{after[-1][1]} after, first step {(after[0][0] - begins) / 1000:.1f} s and last "
             f"{(after[-1][0] - begins) / 1000:.1f} s after the shot began "
             f"in {len(after)} step(s) ({', '.join(str(c[1]) for c in after)})" if after else "no change after it began")
          + f"; {rate([e for e in log if e[1] >= begins]):.1f} frames/s in it")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("page")
    parser.add_argument("--sizes", default="640x360,1280x720,1920x1080")
    parser.add_argument("--from", dest="from_s", type=float, default=0.0,
                        help="the moment of the song both runs start at (default 0)")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--heavy", default="32x18@18@24",
                        help="WxH@FROM@SHOT: a window, where in the song to start, and where the heavy shot begins")
    args = parser.parse_args()
    sizes = [tuple(int(v) for v in s.split("x")) for s in args.sizes.split(",") if s]
    # A browser of its own for each run: one left with a frame at full size to
    # draw would hold up the next page for as long.
    for size in sizes:
        with Chromium() as browser:
            a = adaptive(browser, page=args.page, size=size, from_s=args.from_s, seconds=args.seconds)
        with Chromium() as browser:
            f = full(browser, args.page, size, args.from_s)
        print(f"{size[0]}x{size[1]}: adaptive scale {a['scale']} ({a['size'][0]}x{a['size'][1]}), chosen "
              f"{a['settle_s']:.1f} s after the resize in {a['steps']} step(s) and first drawn "
              f"{a['shown_s']:.1f} s after it; {a['fps']:.2f} frames/s over {a['held_s']:.1f} s from "
              f"{a['song_s']:.0f} s of the song; full size {f['fps']:.3f} frames/s from {f['song_s']:.0f} s; "
              f"{a['fps'] / f['fps']:.1f} times", flush=True)
    if args.heavy:
        shape, from_s, shot_s = args.heavy.split("@")
        with Chromium() as browser:
            heavy(browser, args.page, tuple(int(v) for v in shape.split("x")), float(from_s), float(shot_s),
                  args.seconds)


if __name__ == "__main__":
    main()
