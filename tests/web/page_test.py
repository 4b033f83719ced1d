#!/usr/bin/python3
"""The web page in the browser engines, opened from file:// (tests/web/CMakeLists.txt).

    page_test.py play ENGINE PAGE SONG.wav   the page offers to play; a click starts it; the clock
                                             runs at 44,100 frames/s within 1% over 4 s and neither
                                             it nor the position drawn goes backwards; the picture
                                             moves; what reached the output
                                             is the song's start; Escape ends it and the page offers
                                             to play again; a key plays it again (in chromium: full
                                             screen, and leaving it ends it); at the song's end it
                                             ends on the song's last moment, or with ?delay=250 a
                                             quarter of a second before it
    page_test.py starts ENGINE PAGE N        N starts in a row each play and end (none hangs)
    page_test.py picture PAGE CAPTURE        (chromium) a still drawn at a chosen moment is the
                                             native still of that moment, not another or a mirrored one
    page_test.py missing ENGINE PAGE         one line for what the page cannot have, and no play
                                             control: chromium without WebGL2, AudioWorklet or
                                             WebAssembly, or on a page that is not secure, or on an
                                             address with a ?delay= or ?predict= it cannot follow; a start
                                             that fails says so and offers to try again; firefox
                                             without a sound server says so and offers to try again
    page_test.py layout PAGE                 (chromium) a click while loading starts it once it can;
                                             the control and the line fit at 320x180 and 360x640
    page_test.py heard ENGINE PAGE SONG.wav RECORDER
                                             playing into a null sink of its own, the picture is
                                             with the sound heard (monitor-recorder) at the median
                                             over eight seconds: neither 40 ms behind nor 100 ms
                                             ahead of it

ENGINE is chromium, firefox or webkit (tests/web/browser.py). Prints the
figures it measures; exits 1 with a line starting FAIL on a failure.
"""
import base64
import functools
import http.server
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

sys.dont_write_bytecode = True  # no __pycache__ beside browser.py: the source tree stays as it is
from browser import TestFailure, open_browser
from heard import DRAWN, READ, leads, play_heard
from piece_timing import SAMPLE_RATE, SONG_FRAMES
from song_match import read_song

# The page's first line, shown once the still is drawn.
READY = 'document.getElementById("message").textContent.startsWith("tarnwick:")'
AGAIN = "Click or press a key to play again."


def check(condition, text):
    if not condition:
        raise TestFailure(text)


def page_url(page, query=""):
    return "file://" + os.path.abspath(page) + query


def open_ready(browser, url):
    browser.open(url)
    browser.wait_for(READY, timeout=150, what="the still and the play line")


def click_play(browser):
    browser.click(*browser.viewport_centre())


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


# A few seconds of audio, and the clock's samples over at least four after
# the output's first second and a half (some outputs stall as they start).
SETTLE_MS = 1500
FOUR_SECONDS = (f"(s => s.tap && s.tap.frames >= 3 * {SAMPLE_RATE} && s.log.length >= 3 &&"
                f" s.log[s.log.length - 1][1] - s.log.find(p => p[0] > 0)[1] >= {4000 + SETTLE_MS} && s)"
                "(tarnwickTest.state())")
STOPPED = "(s => !s.playing && s)(tarnwickTest.state())"
ENDED = "(s => !s.playing && s.frames && s)(tarnwickTest.state())"


def clock_figures(engine, running):
    """Checks the clock's log and prints its rate, lag and source."""
    log = running["log"]
    for a, b in zip(log, log[1:]):
        check(b[0] >= a[0], f"the clock went backwards: {a[0]} then {b[0]}")
        check(b[5] >= a[5], f"the position drawn went backwards: {a[5]} then {b[5]}")
    first = next(p for p in log if p[0] > 0)
    last = log[-1]
    # Frames per second of the context's own time (currentTime), as the slope
    # of a least-squares line through every frame after the first 1.5 s
    # (an engine's currentTime may move in steps of many milliseconds): on a
    # machine too busy to keep the output fed the sound itself runs slower
    # than the wall clock, and the picture should follow the sound.
    points = [(p[2], p[0]) for p in log if p[1] - first[1] >= SETTLE_MS]
    mean_t = statistics.fmean(t for t, _ in points)
    mean_f = statistics.fmean(f for _, f in points)
    rate = (sum((t - mean_t) * (f - mean_f) for t, f in points) / sum((t - mean_t) ** 2 for t, _ in points))
    settled = next(p for p in log if p[1] - first[1] >= SETTLE_MS)
    wall_rate = (last[0] - settled[0]) / (last[1] - settled[1]) * 1000
    # How far the picture's clock is behind what the context has rendered
    # (currentTime), in the frames drawn after the first second.
    behind = [(p[2] - running["startTime"]) * 1000 - p[0] * 1000 / SAMPLE_RATE for p in log if p[1] - first[1] > 1000]
    refused = f" (output timestamp refused: {running['clockFault']})" if running["clockFault"] else ""
    print(f"{engine}: clock from {running['clockSource']}{refused}; {len(log)} frames drawn over "
          f"{(last[1] - first[1]) / 1000:.1f} s; {rate:.0f} frames per second of context time "
          f"({(rate / SAMPLE_RATE - 1) * 100:+.2f}%), {wall_rate:.0f} per second of wall time; behind currentTime by "
          f"{statistics.median(behind):.1f} ms (median), latency taken as {running['latency'] * 1000:.1f} ms; "
          f"click to first frame {running['firstFrameMs']:.0f} ms")
    ahead = [(p[5] - p[0]) * 1000 / SAMPLE_RATE for p in log if p[1] - first[1] > 1000]
    print(f"{engine}: drawn ahead of the clock read by {statistics.median(ahead):.1f} ms (median; "
          f"{min(ahead):.1f} to {max(ahead):.1f}), the refresh counted {running['refreshMs']:.1f} ms")
    # 44,100 a second of wall time, or of the context's time where a busy
    # machine slowed the sound (an engine that renders ahead in bursts moves
    # its currentTime too unevenly for the second alone).
    check(min(abs(rate / SAMPLE_RATE - 1), abs(wall_rate / SAMPLE_RATE - 1)) <= 0.01,
          f"the clock runs at {rate:.0f} frames per second of context time, {wall_rate:.0f} of wall time")


def play(engine, page, song):
    with open_browser(engine) as browser:
        open_ready(browser, page_url(page))
        check(not browser.evaluate("document.getElementById('play').hidden"), "no play control")
        click_play(browser)
        running = browser.wait_for(FOUR_SECONDS, timeout=120, what="four seconds of playing")
        browser.press("Escape")
        ended = browser.wait_for(STOPPED, timeout=30, what="Escape to end it")
        # A key plays it again; in chromium full screen, and leaving it ends it.
        browser.press("a")
        again = browser.wait_for("(s => s.playing && s.frames > 0 && s)(tarnwickTest.state())", timeout=60,
                                 what="playing again")
        if engine == "chromium":
            check(browser.evaluate("!!document.fullscreenElement"), "playing again is not full screen")
            browser.evaluate("document.exitFullscreen().then(() => true)")
            left = browser.wait_for(STOPPED, timeout=30, what="leaving full screen to end it")
        else:
            browser.press("Escape")
            left = browser.wait_for(STOPPED, timeout=30, what="Escape to end the second run")
        # The song's end, with the clock a second short of it.
        open_ready(browser, page_url(page, f"?from={SONG_FRAMES - SAMPLE_RATE}"))
        click_play(browser)
        at_end = browser.wait_for(ENDED, timeout=60, what="the song's end")
        # The same with the sound a quarter of a second late: the last picture is that much before the end.
        open_ready(browser, page_url(page, f"?from={SONG_FRAMES - SAMPLE_RATE}&delay=250"))
        click_play(browser)
        delayed_end = browser.wait_for(ENDED, timeout=60, what="the song's end with ?delay=250")

    clock_figures(engine, running)
    # The picture moves: sums over its pixels at different moments differ,
    # and it is not black throughout.
    sums = [p[1] for p in running["pictures"]]
    check(len(set(sums)) >= 2 and max(sums) > 0, f"the picture does not move: pixel sums {sums}")
    print(f"{engine}: picture: {len(set(sums))} different pictures of {len(sums)} sampled, "
          f"pattern time {running['pictures'][0][0]:.3f} to {running['pictures'][-1][0]:.3f}")

    # The tap hashed what reached the output: the song from its first frame.
    tap = running["tap"]
    check(tap["hash"] == fnv1a_words(wav_words(song, 2 * tap["frames"])),
          f"the output's first {tap['frames']} frames are not the song's (hash {tap['hash']:#x})")
    print(f"{engine}: output: the song's first {tap['frames']} frames, bit for bit")

    check(at_end["message"] == f"The piece has ended. {AGAIN}", f"at the song's end the page says {at_end['message']!r}")
    for end, last_frame in ((at_end, SONG_FRAMES), (delayed_end, SONG_FRAMES - SAMPLE_RATE // 4)):
        last_time = struct.unpack("f", struct.pack("f", last_frame / 88200))[0]
        check(end["frames"] == SONG_FRAMES and end["patternTime"] == last_time,
              f"the clock ended at frame {end['frames']} with the picture at pattern time {end['patternTime']},"
              f" not {last_time} (frame {last_frame})")
    for how, after in (("Escape", ended), ("the second run's end", left)):
        check(after["message"] == f"Stopped. {AGAIN}", f"after {how} the page says {after['message']!r}")
    check(again["frames"] > 0, "the second run did not play")


# ---- starts -------------------------------------------------------------------

def starts(engine, page, count):
    count = int(count)
    played, first_frames = 0, []
    with open_browser(engine) as browser:
        open_ready(browser, page_url(page))
        for n in range(count):
            click_play(browser)
            # Played: the clock has moved past the output's first tenth of a second.
            try:
                running = browser.wait_for("(s => (s.frames > 4410 && s.firstFrameMs !== null || !s.playing) && s)"
                                           "(tarnwickTest.state())",
                                           timeout=30, what=f"start {n + 1} to play")
            except TestFailure as failure:
                raise TestFailure(f"{engine}: start {n + 1} of {count} hung: {failure}") from None
            check(running["playing"], f"start {n + 1} of {count} did not play: {running['message']!r}")
            played += 1
            first_frames.append(running["firstFrameMs"])
            browser.press("Escape")
            browser.wait_for(STOPPED, timeout=30, what=f"Escape to end start {n + 1}")
    print(f"{engine}: {played} of {count} starts played; click to first frame median "
          f"{statistics.median(first_frames):.0f} ms (from {min(first_frames):.0f} to {max(first_frames):.0f})")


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
        with open_browser("chromium") as browser:
            open_ready(browser, page_url(page))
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
    "AudioWorklet": "delete BaseAudioContext.prototype.audioWorklet;",
    "WebAssembly": "delete globalThis.WebAssembly;",
}
# Addresses the page refuses, and its line for each (the refusals' cases are
# shown_test.js's: these are the page saying them).
BAD_QUERIES = [
    ("?delay=1001", "?delay= takes milliseconds from -1000 to 1000 (positive: the sound is late), not \"1001\"."),
    ("?delay=soon", "?delay= takes milliseconds from -1000 to 1000 (positive: the sound is late), not \"soon\"."),
    ("?predict=no", "?predict= takes 0 (draw the position read) or 1, not \"no\"."),
]
NO_PLAY_CONTROL = "document.getElementById('play').hidden"
MESSAGE = "document.getElementById('message').textContent"


def served(folder):
    """An HTTP server for folder on 127.0.0.1 in a thread of its own; call stop() to end it."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def refused(browser, what, expected):
    text = browser.wait_for(f"document.readyState === 'complete' && {MESSAGE}", timeout=60, what=what)
    check(text == expected, f"{what}: the page says {text!r}")
    check(browser.evaluate(NO_PLAY_CONTROL), f"{what}: a play control")
    print(f"{what}: {text}")


def failed_start(browser, what, expected, timeout=60):
    browser.click(*browser.viewport_centre())
    text = browser.wait_for(f"(t => t.includes('could not') && t)({MESSAGE})", timeout=timeout, what=what)
    check(text == f"The piece could not start: {expected}. {AGAIN}", f"{what}: the page says {text!r}")
    print(f"{what}: {text}")


def missing(engine, page):
    if engine == "firefox":
        # No sound server at all: the output never starts.
        with open_browser("firefox", sound=False) as browser:
            open_ready(browser, page_url(page, ""))
            failed_start(browser, "no sound output", "no sound output (the audio output did not start)")
            check(not browser.evaluate(NO_PLAY_CONTROL), "no sound output: no offer to try again")
        return
    check(engine == "chromium", f"no missing-feature checks for {engine}")
    with open_browser("chromium") as browser:
        for feature, removal in REMOVALS.items():
            browser.open(page_url(page, ""), before_load=removal)
            refused(browser, f"without {feature}", f"This browser lacks {feature}, which the piece needs.")
        # An address the page cannot follow: one line, and no play control.
        for query, line in BAD_QUERIES:
            browser.open(page_url(page, query))
            refused(browser, f"the address {query}", line)
        # The player cannot be made: one line, and the offer to try again.
        browser.open(page_url(page, ""), before_load="AudioWorklet.prototype.addModule ="
                     " () => Promise.reject(new Error('no output here'));")
        browser.wait_for(READY, what="the still and the play line")
        failed_start(browser, "failed start", "no output here")
    # Over http from a name that is not this machine the page is not secure,
    # and the browser offers no AudioWorklet.
    server = served(os.path.dirname(os.path.abspath(page)))
    try:
        with open_browser("chromium", extra_flags=["--host-resolver-rules=MAP tarnwick.test 127.0.0.1"]) as browser:
            browser.open(f"http://tarnwick.test:{server.server_address[1]}/{os.path.basename(page)}")
            refused(browser, "not secure", "AudioWorklet needs a secure page: open this file from disk or over https.")
    finally:
        server.shutdown()
        server.server_close()


# ---- layout -----------------------------------------------------------------

def layout(page):
    with open_browser("chromium") as browser:
        # A click while the page still loads starts the piece once it can.
        browser.open(page_url(page))
        browser.wait_for("document.getElementById('message') && window.tarnwickTest && !tarnwickTest.state().loaded",
                         timeout=150, what="the page loading")
        browser.click(160, 90)
        browser.wait_for("(s => s.playing && s.frames > 0)(tarnwickTest.state())", timeout=150,
                         what="a click while loading to start the piece")
        browser.press("Escape")
        browser.wait_for(STOPPED, timeout=30, what="Escape")
        print("click while loading: the piece started once the page was ready")
        # The page's longest line, the offer to play, at each size.
        open_ready(browser, page_url(page))
        for width, height in ((320, 180), (360, 640), (1280, 720)):
            browser.set_viewport(width, height)
            boxes = browser.evaluate(
                "['play', 'message'].map(id => (r => [r.left, r.top, r.right, r.bottom])"
                "(document.getElementById(id).getBoundingClientRect()))")
            for name, (left, top, right, bottom) in zip(("the play control", "the line"), boxes):
                check(left >= 0 and top >= 0 and right <= width and bottom <= height,
                      f"at {width}x{height} {name} lies at {left:.0f},{top:.0f} to {right:.0f},{bottom:.0f}")
            check(boxes[0][3] <= boxes[1][1], f"at {width}x{height} the control and the line overlap")
            print(f"{width}x{height}: control {boxes[0][2] - boxes[0][0]:.0f} px wide, line from y {boxes[1][1]:.0f} "
                  f"to {boxes[1][3]:.0f}")


# ---- heard --------------------------------------------------------------------

# A viewer notices the sound coming before the picture from about 45 ms, and
# after it from about 125 ms: the bounds lie within both. Measured with the
# page's own sources (the picture ahead, at the median), the position read
# when read: chromium 5 ms, firefox 32 ms (Gecko's output latency is not
# read: that can hang the page), webkit 69 ms (WebKitGTK reports no output
# latency); the position drawn, when shown: -2, 34 and 67 ms (the position
# read, when shown, lags it by about a refresh: 15 to 18 ms). A clock that
# took a reading that does not hold together (WebKit's output timestamp is
# seconds off), or counted a latency with the wrong sign or from the wrong
# frame, falls outside; the prediction's own cases are shown_test.js's.
HEARD_SECONDS = 8
HEARD_BEHIND_MS, HEARD_AHEAD_MS = 40, 100


def heard(engine, page, song, recorder):
    with tempfile.TemporaryDirectory(prefix="tarnwick-web-heard-") as work:
        run = play_heard(engine, page, None, HEARD_SECONDS, recorder, work)
        expected = read_song(song)
        figures = {what: leads(run, expected, HEARD_SECONDS, column, shown) for what, column, shown in (
            ("the position read, when read", READ, False), ("the position read, when shown", READ, True),
            ("the position drawn, when shown", DRAWN, True))}
    state = run["state"]
    print(f"{engine}: clock from {state['clockSource']}, latency taken as {state['latency'] * 1000:.1f} ms, "
          f"the refresh counted {state['refreshMs']:.1f} ms; mapping's round trip {run['before'][1]:.1f} ms")
    for what, lead in figures.items():
        check(len(lead) >= 20, f"{what}: only {len(lead)} frames drawn were found in the sound")
        print(f"{engine}: {what}: the picture ahead of the sound heard by {statistics.median(lead):.1f} ms at the "
              f"median ({min(lead):.1f} to {max(lead):.1f}) over {len(lead)} frames")
    # The clock, held against the sound when it was read; the picture, when it is seen.
    for what in ("the position read, when read", "the position drawn, when shown"):
        median = statistics.median(figures[what])
        check(-HEARD_BEHIND_MS <= median <= HEARD_AHEAD_MS,
              f"{what}: the picture is {median:.1f} ms ahead of the sound heard at the median")


def main():
    steps = {"play": (play, 4), "starts": (starts, 4), "picture": (picture, 3), "missing": (missing, 3),
             "layout": (layout, 2), "heard": (heard, 5)}
    if len(sys.argv) < 2 or sys.argv[1] not in steps or len(sys.argv) != steps[sys.argv[1]][1] + 1:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        steps[sys.argv[1]][0](*sys.argv[2:])
    except TestFailure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
