"""What the end-to-end cases share (end_to_end.py runs them): the program
under test and its output, screenshots, waiting for the picture, a file or the
clock's trace, Escape and a close request, the song a case holds what was
played against, and the one line a failing start says."""

import os
import re
import subprocess
import time

import numpy as np

from piece_timing import SAMPLE_RATE
from song_match import read_song, song_frames

RUN_LIMIT_S = 110  # a case that runs this long has hung


class Failure(Exception):
    pass


def expected_song(args, work):
    """The song the case holds what was played against: the file --song
    names (the run's one render), else rendered now by --wav-tool."""
    if args.song:
        return read_song(args.song)
    if not args.wav_tool:
        raise Failure("this case needs the song: give --song or --wav-tool")
    return song_frames(args.wav_tool, work)


def log(message):
    print(message, flush=True)


def read_ppm(data):
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(header[1]), int(header[2])
    return np.frombuffer(data, np.uint8, width * height * 3, header.end()).reshape(height, width, 3)


def screenshot(display, work, name):
    """The root window as an (h, w, 3) array; also kept as a PNG for a look."""
    shot = subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"],
                          capture_output=True, timeout=60)
    if shot.returncode != 0:
        raise Failure("no screenshot: " + shot.stderr.decode(errors="replace").strip())
    subprocess.run(["convert", "ppm:-", os.path.join(work, name)], input=shot.stdout, timeout=60)
    return read_ppm(shot.stdout)


class Piece:
    """The program under test, its output in files, timed from its start; on
    a desk, which ends it with the desk."""

    def __init__(self, desk, work, program, args, env, **popen_args):
        self.out = open(os.path.join(work, "stdout.txt"), "w+")
        self.err = open(os.path.join(work, "stderr.txt"), "w+")
        self.start = time.monotonic()
        self.process = desk.spawn([program, *args], env=env, **{"stdout": self.out, "stderr": self.err,
                                                                 **popen_args})

    def seconds(self):
        return time.monotonic() - self.start

    def stderr(self):
        self.err.seek(0)
        return self.err.read()

    def stdout(self):
        self.out.seek(0)
        return self.out.read()

    def wait(self, limit):
        try:
            return self.process.wait(max(1, limit - self.seconds()))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure(f"still running after {limit} s; stderr: {self.stderr().strip()}")


def watch_until_picture(piece, display, work):
    """Screenshots until one is not black: a frame drawn after T passed 1."""
    while True:
        if piece.process.poll() is not None:
            raise Failure(f"ended with {piece.process.returncode} before any picture; "
                          f"stderr: {piece.stderr().strip()}")
        if piece.seconds() > RUN_LIMIT_S:
            raise Failure("no picture within the time limit")
        shot = screenshot(display, work, "screen.png")
        if shot.max() > 0:
            log(f"picture after {piece.seconds():.1f} s (mean level {shot.mean():.1f})")
            return shot
        time.sleep(1)


def wait_for_file(piece, path, size):
    """Until the file the audio goes to holds `size` bytes."""
    while not os.path.exists(path) or os.path.getsize(path) < size:
        if piece.process.poll() is not None:
            raise Failure(f"ended with {piece.process.returncode}; stderr: {piece.stderr().strip()}")
        if piece.seconds() > RUN_LIMIT_S:
            raise Failure(f"{path} holds less than {size} bytes within the time limit")
        time.sleep(0.5)


def escape_and_wait(piece, display):
    sent = piece.seconds()
    subprocess.run(["xdotool", "key", "Escape"], env=dict(os.environ, DISPLAY=display), check=True, timeout=60)
    code = piece.wait(RUN_LIMIT_S + 60)
    log(f"Escape at {sent:.1f} s, exit code {code} at {piece.seconds():.1f} s")
    if code != 0:
        raise Failure(f"exit code {code} after Escape; stderr: {piece.stderr().strip()}")


def escape_until_ended(piece, display):
    """Escape every few seconds until the piece ends (one sent while its window
    was still being shown may not reach it); the exit code must be 0."""
    while True:
        subprocess.run(["xdotool", "key", "Escape"], env=dict(os.environ, DISPLAY=display), check=True, timeout=60)
        try:
            code = piece.process.wait(3)
            break
        except subprocess.TimeoutExpired:
            if piece.seconds() > RUN_LIMIT_S + 60:
                piece.wait(0)  # ends it and says so
    log(f"ended with {code} at {piece.seconds():.1f} s")
    if code != 0:
        raise Failure(f"exit code {code} after Escape; stderr: {piece.stderr().strip()}")


def close_request(display, title):
    """What a desktop's close button sends: WM_DELETE_WINDOW to the window of that title."""
    from Xlib import X, display as xdisplay, protocol
    connection = xdisplay.Display(display)
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=dict(os.environ, DISPLAY=display),
                           capture_output=True, text=True, timeout=60).stdout.split()
    if not found:
        raise Failure(f"no window named {title}")
    window = connection.create_resource_object("window", int(found[0]))
    protocols = connection.intern_atom("WM_PROTOCOLS")
    delete = connection.intern_atom("WM_DELETE_WINDOW")
    if delete not in (window.get_wm_protocols() or []):
        raise Failure("the window does not take WM_DELETE_WINDOW")
    window.send_event(protocol.event.ClientMessage(window=window, client_type=protocols,
                                                   data=(32, [delete, X.CurrentTime, 0, 0, 0])))
    connection.sync()  # the request is only queued until the connection is flushed
    connection.close()


def trace_lines(path, drawn=False):
    """The clock's trace: (moment the clock was read, frames played) per frame
    so far; with drawn, (that moment, the song frame drawn), which the piece
    puts where the sound will be when the frame is expected on screen."""
    if not os.path.exists(path):
        return []
    return [(float(fields[0]), int(fields[3 if drawn else 2])) for fields in (line.split() for line in open(path)
                                                                            if line.endswith("\n"))]


def wait_for_trace(piece, path, count):
    while len(trace_lines(path)) < count:
        if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
            raise Failure(f"fewer than {count} frames drawn; stderr: {piece.stderr().strip()}")
        time.sleep(0.5)


def wait_for_position(piece, path, seconds):
    """Until a frame past `seconds` of the song is drawn."""
    while not any(position > seconds * SAMPLE_RATE for _, position in trace_lines(path)):
        wait_for_trace(piece, path, len(trace_lines(path)) + 1)


def wait_for_frames_after(piece, path, moment, count):
    """Until `count` frames are drawn after `moment` (time.monotonic())."""
    while sum(1 for when, _ in trace_lines(path) if when > moment) < count:
        wait_for_trace(piece, path, len(trace_lines(path)) + 1)


def one_line_and_exit(piece, code, words, limit=60):
    """The piece ended with `code` and said one line on stderr, holding `words`."""
    got = piece.wait(limit)
    lines = piece.stderr().splitlines()
    log(f"exit code {got}, stderr: " + " | ".join(lines))
    if got != code:
        raise Failure(f"exit code {got}, not {code}")
    if len(lines) != 1 or not lines[0].startswith("tarnwick-") or words not in lines[0]:
        raise Failure(f"not one line on stderr saying '{words}'")
    return lines[0]
