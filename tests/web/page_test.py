#!/usr/bin/python3
"""The web page in headless Chromium, opened from file:// (tests/web/CMakeLists.txt).

    page_test.py play PAGE SONG.wav     a click starts it; the clock runs at the audio rate and
                                        never backwards; what reached the output is the song's
                                        start; Escape ends it and the page offers to play again;
                                        a key plays it again, and leaving full screen ends it;
                                        at the song's end it ends on the song's last moment
    page_test.py picture PAGE CAPTURE   a still drawn at a chosen moment is the native still of
                                        that moment, and not that of another or a mirrored one
    page_test.py missing PAGE           without WebGL2, AudioWorklet or WebAssembly: one line
                                        that names it, and no play control; a start that fails
                                        says so in one line and offers to try again

Prints the figures it measures; exits 1 with a line starting FAIL on a failure.
"""
import base64
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True  # no __pycache__ beside browser.py: the source tree stays as it is
from browser import Browser, TestFailure

SAMPLE_RATE = 44100
SONG_FRAMES = 5997056
# The page's first line, shown once the still is drawn.
READY = 'document.getElementById("message").textContent.startsWith("tarnwick:")'


def check(condition, text):
    if not condition:
        raise TestFailure(text)


def page_url(page, query="?test"):
    return "file://" + os.path.abspath(page) + query


def state(browser):
    return browser.evaluate("tarnwickTest.state()")


# ---- play ---------------------------------------------------------------------

def fnv1a_words(words, hash_=0x811C9DC5):
    for word in words:
        hash_ = ((hash_ ^ word) * 16777619) & 0xFFFFFFFF
    return hash_


def wav_words(path, count):
    """The first count 32-bit words of a float WAV file's samples."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"data":
            return list(struct.unpack_from(f"<{count}I", data, at + 8))
        at += 8 + size + (size & 1)
    raise TestFailure(f"{path} has no data chunk")


def play(page, song):
    with Browser() as browser:
        browser.open(page_url(page))
        browser.wait_for(READY, what="the still and the play line")
        browser.click(160, 90)
        # A few seconds of audio, and the clock's samples over at least four.
        running = browser.wait_for(
            "(s => s.tap && s.tap.frames >= 3 * 44100 && s.log.length >= 3 &&"
            " s.log[s.log.length - 1][1] - s.log.find(p => p[0] > 0)[1] >= 4000 && s)(tarnwickTest.state())",
            timeout=120, what="four seconds of playing")
        browser.press("Escape", "Escape", 27)
        ended = browser.wait_for("(s => !s.playing && s)(tarnwickTest.state())", timeout=30, what="Escape to end it")
        rendered = browser.wait_for("tarnwickTest.state().renderMs", timeout=60, what="the whole song rendered") \
            if ended.get("renderMs") is None else ended["renderMs"]
        # A key plays it again, full screen; leaving full screen ends it.
        browser.press("a", "KeyA", 65)
        browser.wait_for("(s => s.playing && s.frames > 0)(tarnwickTest.state())", timeout=60, what="playing again")
        check(browser.evaluate("!!document.fullscreenElement"), "playing again is not full screen")
        browser.evaluate("document.exitFullscreen().then(() => true)")
        left = browser.wait_for("(s => !s.playing && s)(tarnwickTest.state())", timeout=30,
                                what="leaving full screen to end it")
        # The song's end, with the clock a second short of it.
        browser.open(page_url(page, f"?test&from={SONG_FRAMES - SAMPLE_RATE}"))
        browser.wait_for(READY, what="the still and the play line")
        browser.click(160, 90)
        at_end = browser.wait_for("(s => !s.playing && s.frames && s)(tarnwickTest.state())", timeout=60,
                                  what="the song's end")

    log = running["log"]
    for (frames_a, _), (frames_b, _) in zip(log, log[1:]):
        check(frames_b >= frames_a, f"the clock went backwards: {frames_a} then {frames_b}")
    first = next(p for p in log if p[0] > 0)
    last = log[-1]
    rate = (last[0] - first[0]) / (last[1] - first[1]) * 1000
    print(f"clock: {len(log)} frames drawn, {rate:.0f} frames/s over {(last[1] - first[1]) / 1000:.1f} s "
          f"({(rate / SAMPLE_RATE - 1) * 100:+.2f}% from {SAMPLE_RATE})")
    check(abs(rate / SAMPLE_RATE - 1) <= 0.02, f"the clock runs at {rate:.0f} frames/s")

    # The tap hashed what reached the output; frames whose piece came late
    # played as zero, as they should.
    tap = running["tap"]
    words = wav_words(song, 2 * tap["frames"])
    missed = 0
    for start, end in running["missed"]:
        for frame in range(start, min(end, tap["frames"])):
            words[2 * frame] = words[2 * frame + 1] = 0
            missed += 1
    print(f"output: {tap['frames']} frames seen by the tap, {missed} of them played as zero (not yet rendered)")
    check(missed < tap["frames"] // 2, "most of what was played came too late")
    check(tap["hash"] == fnv1a_words(words),
          f"the output's first {tap['frames']} frames are not the song's (hash {tap['hash']:#x})")

    check(at_end["message"] == "The piece has ended. Click or press a key to play again.",
          f"at the song's end the page says {at_end['message']!r}")
    last_time = struct.unpack("f", struct.pack("f", SONG_FRAMES / 88200))[0]
    check(at_end["frames"] == SONG_FRAMES and at_end["patternTime"] == last_time,
          f"the last picture is of frame {at_end['frames']}, pattern time {at_end['patternTime']}")
    for how, after in (("Escape", ended), ("leaving full screen", left)):
        check(after["message"] == "Stopped. Click or press a key to play again.",
              f"after {how} the page says {after['message']!r}")
    print(f"click to first frame: {running['firstFrameMs']:.0f} ms; song rendered in the Worker in {rendered:.0f} ms")


# ---- picture ----------------------------------------------------------------

def read_png(path):
    """(width, height, rows of RGB bytes, top row first) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    at, idat = 8, b""
    while at < len(data):
        size, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and colour in (2, 6) and not interlace, f"{path}: not 8-bit RGB(A)")
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up, up_left = previous[x], previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 255
        rows.append(bytes(line[x] for x in range(stride) if x % channels < 3))
        previous = line
    return width, height, rows


BLOCK = 8


def block_means(width, height, rows):
    """Mean of each channel over each BLOCK x BLOCK block."""
    means = []
    for by in range(0, height, BLOCK):
        for bx in range(0, width, BLOCK):
            sums = [0, 0, 0]
            pixels = 0
            for y in range(by, min(by + BLOCK, height)):
                for x in range(bx, min(bx + BLOCK, width)):
                    for c in range(3):
                        sums[c] += rows[y][3 * x + c]
                    pixels += 1
            means.extend(s / pixels for s in sums)
    return means


def difference(a, b):
    """(mean, largest) difference of two images' block means, in 1/255."""
    ma, mb = block_means(*a), block_means(*b)
    diffs = [abs(x - y) for x, y in zip(ma, mb)]
    return sum(diffs) / len(diffs), max(diffs)


# The same picture from two rasterisers: the scene's sin-based grain differs
# pixel by pixel but averages out over a block, so two stills are the same
# picture when their blocks' means agree on average and everywhere. Measured
# at 320x180 for pattern time 14, a shot filled by the creature (mean / largest
# difference in 1/255): the same moment 0.74 / 6.6; 0.5 s later 1.93 / 37.1;
# mirrored top to bottom 4.57 / 38.7. The bounds leave more than twice the
# same moment's figures and stay well under the others' largest.
SAME_MEAN, SAME_LARGEST = 3.0, 16.0


def same_picture(diff):
    return diff[0] < SAME_MEAN and diff[1] < SAME_LARGEST


def picture(page, capture):
    width, height, moment = 320, 180, 28.0  # 28 s: pattern time 14, exactly
    with tempfile.TemporaryDirectory(prefix="tarnwick-web-stills-") as folder:
        stills = {}
        for seconds in (moment, moment + 0.5):
            path = os.path.join(folder, f"{seconds}.png")
            subprocess.run([capture, "--at", str(seconds), "--size", f"{width}x{height}", "-o", path], check=True)
            stills[seconds] = read_png(path)
        with Browser() as browser:
            browser.open(page_url(page))
            browser.wait_for(READY, what="the still and the play line")
            pixels = base64.b64decode(browser.evaluate(f"tarnwickTest.drawAt({moment / 2}, {width}, {height})"))
    check(len(pixels) == width * height * 4, f"readPixels gave {len(pixels)} bytes")
    bottom_up = [bytes(b for i, b in enumerate(pixels[y * width * 4:(y + 1) * width * 4]) if i % 4 < 3)
                 for y in range(height)]
    page_image = (width, height, bottom_up[::-1])
    mirrored = (width, height, bottom_up)

    same = difference(page_image, stills[moment])
    identical = sum(a == b for ra, rb in zip(page_image[2], stills[moment][2]) for a, b in zip(ra, rb))
    later = difference(page_image, stills[moment + 0.5])
    flipped = difference(mirrored, stills[moment])
    print(f"{width}x{height} at {moment} s, {BLOCK}x{BLOCK} block means (in 1/255, mean / largest): "
          f"same moment {same[0]:.2f} / {same[1]:.1f} ({100 * identical / (width * height * 3):.1f}% of "
          f"channel values identical), 0.5 s later {later[0]:.2f} / {later[1]:.1f}, "
          f"mirrored {flipped[0]:.2f} / {flipped[1]:.1f}; the same picture below {SAME_MEAN} / {SAME_LARGEST}")
    check(same_picture(same), "the page's still is not the native still of the same moment")
    check(not same_picture(later), "the comparison does not tell a moment 0.5 s later")
    check(not same_picture(flipped), "the comparison does not tell a mirrored image")


# ---- missing ----------------------------------------------------------------

# Each takes one thing away before the page's script runs.
REMOVALS = {
    "WebGL2": "HTMLCanvasElement.prototype.getContext = (get => function (type, ...rest) {"
              " return type === 'webgl2' ? null : get.call(this, type, ...rest); })"
              "(HTMLCanvasElement.prototype.getContext);",
    "AudioWorklet": "delete window.AudioWorkletNode;",
    "WebAssembly": "delete globalThis.WebAssembly;",
}


def missing(page):
    with Browser() as browser:
        for feature, removal in REMOVALS.items():
            browser.open(page_url(page, ""), before_load=removal)
            text = browser.wait_for(
                "document.readyState === 'complete' && document.getElementById('message').textContent",
                timeout=60, what=f"the page without {feature}")
            check(text == f"This browser lacks {feature}, which the piece needs.",
                  f"without {feature} the page says {text!r}")
            check(browser.evaluate("document.getElementById('play').hidden"), f"without {feature}: a play control")
            print(f"without {feature}: {text}")
        # An audio output that cannot be had shows when the piece starts: one
        # line, and the offer to try again.
        browser.open(page_url(page, ""), before_load="AudioWorklet.prototype.addModule ="
                     " () => Promise.reject(new Error('no output here'));")
        browser.wait_for(READY, what="the still and the play line")
        browser.click(160, 90)
        text = browser.wait_for("(t => t.includes('could not') && t)(document.getElementById('message').textContent)",
                                timeout=60, what="the failed start")
        check(text == "The piece could not start: no output here. Click or press a key to play again.",
              f"when the player cannot be made the page says {text!r}")
        print(f"failed start: {text}")


def main():
    steps = {"play": play, "picture": picture, "missing": missing}
    if len(sys.argv) < 3 or sys.argv[1] not in steps:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        steps[sys.argv[1]](*sys.argv[2:])
    except TestFailure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
