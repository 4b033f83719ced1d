#!/usr/bin/python3
"""End-to-end runs of a full-screen program on a virtual display.

Each case starts what it needs (Xvfb on a display number it picks itself, a
PulseAudio daemon with its own runtime directory) and stops it again:

  disk        SDL's disk audio driver: the picture shows after T passed 1,
              Escape ends the program with 0, and the audio it played equals
              the start of the song as tarnwick-wav renders it, frame for frame
              (within the first few buffers a paused device's silence may come
              first, and frames not yet written play as zero).
  pulse       the audio through a PulseAudio null sink, recorded from its
              monitor, aligned with the song and equal within 1e-6, no gap;
              Escape once twelve seconds are recorded ends it with 0.
  no-audio    an audio driver that cannot open: one line on stderr, the
              clock still runs (the picture shows), a quit request (SIGTERM)
              ends it with 0; the display is 1024x768, so the picture is
              scaled with black bars.
  no-display  no display at all: one line on stderr, non-zero exit.
  sanitizer   the ThreadSanitizer build in a window with disk audio while the
              song renders and plays: nothing reported, Escape ends it with 0.

  end_to_end.py CASE --program PATH [--wav-tool PATH] [--work DIR]

Llvmpipe needs seconds for each 1280x720 frame: a case that looks at the
picture waits for the first frame drawn after T passed 1, then sends Escape,
which takes effect after the frame in flight.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

SAMPLE_RATE = 44100
SONG_FRAMES = 5997056
DEVICE_BUFFER = 1024  # frames the program asks SDL for per callback
RUN_LIMIT_S = 110  # a case that runs this long has hung


class Failure(Exception):
    pass


def log(message):
    print(message, flush=True)


def start_xvfb(work, width, height):
    """Xvfb on a free display number of its own choosing; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise Failure("Xvfb did not start (see xvfb.log)")
    return xvfb, ":" + number


def start_pulseaudio(work):
    """A PulseAudio user daemon with a 44,100 Hz float32 stereo null sink; returns (process, env)."""
    runtime = os.path.join(work, "pulse")
    os.makedirs(runtime)
    socket = os.path.join(runtime, "native")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=runtime, PULSE_SERVER="unix:" + socket)
    daemon = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "--system=false", "--log-target=stderr",
         f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket}",
         "--load=module-null-sink sink_name=piece format=float32le rate=44100 channels=2"],
        env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "pulseaudio.log"), "w"))
    deadline = time.monotonic() + 20
    while subprocess.run(["pactl", "list", "short", "sinks"], env=env, capture_output=True).returncode != 0:
        if daemon.poll() is not None or time.monotonic() > deadline:
            daemon.kill()
            raise Failure("PulseAudio did not start (see pulseaudio.log)")
        time.sleep(0.2)
    return daemon, env


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def screenshot(display, work, name):
    """The root window as an (h, w, 3) array; also kept as a PNG for a look."""
    shot = subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"],
                          capture_output=True)
    if shot.returncode != 0:
        raise Failure("no screenshot: " + shot.stderr.decode(errors="replace").strip())
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", shot.stdout)
    width, height = int(header[1]), int(header[2])
    subprocess.run(["convert", "ppm:-", os.path.join(work, name)], input=shot.stdout)
    return np.frombuffer(shot.stdout, np.uint8, width * height * 3, header.end()).reshape(height, width, 3)


class Piece:
    """The program under test, its output in files, timed from its start."""

    def __init__(self, work, program, args, env):
        self.out = open(os.path.join(work, "stdout.txt"), "w+")
        self.err = open(os.path.join(work, "stderr.txt"), "w+")
        self.start = time.monotonic()
        self.process = subprocess.Popen([program, *args], env=env, stdout=self.out, stderr=self.err)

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

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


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
    subprocess.run(["xdotool", "key", "Escape"], env=dict(os.environ, DISPLAY=display), check=True)
    code = piece.wait(RUN_LIMIT_S + 60)
    log(f"Escape at {sent:.1f} s, exit code {code} at {piece.seconds():.1f} s")
    if code != 0:
        raise Failure(f"exit code {code} after Escape; stderr: {piece.stderr().strip()}")


def close_request(display, title):
    """What a desktop's close button sends: WM_DELETE_WINDOW to the window of that title."""
    from Xlib import X, display as xdisplay, protocol
    connection = xdisplay.Display(display)
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=dict(os.environ, DISPLAY=display),
                           capture_output=True, text=True).stdout.split()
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


def song(wav_tool, work):
    """The song's frames as tarnwick-wav renders them: (songFrames, 2) float32."""
    path = os.path.join(work, "song.wav")
    subprocess.run([wav_tool, path], check=True, capture_output=True)
    data = open(path, "rb").read()
    at = data.index(b"data") + 8
    return np.frombuffer(data, np.float32, offset=at).reshape(-1, 2)


def piece_env(display, **extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER")}
    if display:
        env["DISPLAY"] = display
    env.update(extra)
    return env


def case_disk(args, work):
    xvfb, display = start_xvfb(work, 1280, 720)
    played = os.path.join(work, "played.raw")
    piece = Piece(work, args.program, [], piece_env(display, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=played))
    try:
        watch_until_picture(piece, display, work)
        escape_and_wait(piece, display)
    finally:
        piece.kill()
        stop(xvfb)
    frames = np.fromfile(played, np.float32).reshape(-1, 2)
    expected = song(args.wav_tool, work)
    # The stream may open with zeros of two kinds, each at most a few device
    # buffers long: the silence a device plays while it is still paused (the
    # song then starts after it), and frames the renderer had not yet written
    # when the device took them (they play as zero in the song's place). Past
    # those first buffers every frame is the song's, frame for frame.
    if len(frames) < 2 * SAMPLE_RATE:
        raise Failure("played less than the two seconds that T = 1 takes")
    start = 4 * DEVICE_BUFFER
    for silence in range(0, start + 1, DEVICE_BUFFER):
        heard = frames[silence:]
        partner = expected[:len(heard)]
        if frames[:silence].any() or len(partner) != len(heard):
            continue
        differ = (heard.view(np.uint32) != partner.view(np.uint32)).any(axis=1)
        unwritten = differ & ~heard.any(axis=1)
        if differ[start:].any() or (differ & ~unwritten).any():
            continue
        log(f"played {silence} frames of device silence, then the song from frame 0 ({int(unwritten.sum())} of its "
            f"first frames not yet written), {len(heard)} frames ({len(heard) / SAMPLE_RATE:.1f} s) in all")
        return
    differ = np.flatnonzero((frames.view(np.uint32) != expected[:len(frames)].view(np.uint32)).any(axis=1))
    raise Failure(f"the frames played are not the song's from frame 0 on ({differ.size} differ in place, "
                  f"the first at frame {differ[0] if differ.size else None})")


def align(recording, expected):
    """The lag d with recording[i] == expected[i - d]: where ten seconds of the
    song from its second second match the recording best, by normalised
    cross-correlation of the left channels (so a recording that began up to a
    second late still aligns)."""
    skip, length = SAMPLE_RATE, 10 * SAMPLE_RATE
    template = expected[skip:skip + length, 0].astype(np.float64)
    heard = recording[:40 * SAMPLE_RATE, 0].astype(np.float64)
    if len(heard) < length:
        raise Failure("the recording is shorter than the ten seconds it is aligned by")
    size = 1 << int(np.ceil(np.log2(len(heard) + length)))
    products = np.fft.irfft(np.fft.rfft(heard, size) * np.conj(np.fft.rfft(template, size)), size)
    sums = np.concatenate([[0.0], np.cumsum(heard * heard)])
    energy = sums[length:] - sums[:-length]  # of each window of the recording
    score = products[:len(energy)] / np.sqrt(energy * np.dot(template, template) + 1e-30)
    return int(np.argmax(score)) - skip


def case_pulse(args, work):
    # Llvmpipe keeps both cores of this machine busy, and at SDL's own latency
    # (one 1,024-frame buffer) playback then underruns now and then: the
    # sound server is asked to hold a second (libpulse's PULSE_LATENCY_MSEC),
    # the program's path through SDL's pulse backend is the same.
    xvfb, display = start_xvfb(work, 1280, 720)
    daemon, pulse = start_pulseaudio(work)
    recorded = os.path.join(work, "recorded.raw")
    recorder = subprocess.Popen(
        ["parec", "-d", "piece.monitor", "--format=float32le", "--rate=44100", "--channels=2", "--raw",
         recorded], env=pulse, stderr=open(os.path.join(work, "parec.log"), "w"))
    time.sleep(1)
    piece = Piece(work, args.program, [], piece_env(display, SDL_AUDIODRIVER="pulseaudio",
                                                    XDG_RUNTIME_DIR=pulse["XDG_RUNTIME_DIR"],
                                                    PULSE_SERVER=pulse["PULSE_SERVER"],
                                                    PULSE_LATENCY_MSEC="1000"))
    try:  # the picture is the disk case's business: Escape once twelve seconds are recorded
        wait_for_file(piece, recorded, 12 * SAMPLE_RATE * 8)
        escape_and_wait(piece, display)
        time.sleep(1)
    finally:
        piece.kill()
        stop(recorder)
        stop(daemon)
        stop(xvfb)
    recording = np.fromfile(recorded, np.float32)
    recording = recording[:recording.size // 2 * 2].reshape(-1, 2)
    sounding = np.flatnonzero(np.abs(recording).max(axis=1) > 0)
    if sounding.size == 0:
        raise Failure("the recording is silent")
    expected = song(args.wav_tool, work)
    lag = align(recording, expected)
    first = max(0, lag)  # the first frame of the recording with a partner in the song
    last = sounding[-1] + 1  # playback stopped here
    if last - first < 3 * SAMPLE_RATE or last - lag > len(expected):
        raise Failure("too little of the song in the recording")
    wrong = np.abs(recording[first:last].astype(np.float64) - expected[first - lag:last - lag]).max(axis=1) > 1e-6
    # While a stream starts, the sound server's monitor may pass on what it
    # rendered before it rewound for the new stream (the longer the latency,
    # the more): the song must settle within the first two seconds, run on
    # unbroken for a second, and from there on stay equal until playback stops.
    wrong_before = np.concatenate([[0], np.cumsum(wrong)])
    steady = np.flatnonzero(wrong_before[SAMPLE_RATE:] - wrong_before[:-SAMPLE_RATE] == 0)
    settled = int(steady[0]) if steady.size else len(wrong)
    log(f"recording of {len(recording)} frames: song frame {first - lag} at frame {first}, settled "
        f"{settled} frames later; {last - first - settled} frames ({(last - first - settled) / SAMPLE_RATE:.1f} s) "
        f"compared, largest difference {np.abs(recording[first + settled:last] - expected[first + settled - lag:last - lag]).max():.3g}")
    if settled > 2 * SAMPLE_RATE:
        raise Failure("the recording did not settle on the song within two seconds")
    if wrong[settled:].any():
        bad = settled + int(np.flatnonzero(wrong[settled:])[0])
        raise Failure(f"{int(wrong[settled:].sum())} frames differ by more than 1e-6, the first at song frame "
                      f"{first + bad - lag}")


def case_no_audio(args, work):
    xvfb, display = start_xvfb(work, 1024, 768)
    piece = Piece(work, args.program, ["--stats"], piece_env(display, SDL_AUDIODRIVER="nosuchdriver"))
    try:
        shot = watch_until_picture(piece, display, work)
        sent = piece.seconds()
        close_request(display, os.path.basename(args.program))
        code = piece.wait(RUN_LIMIT_S + 60)
        log(f"close request at {sent:.1f} s, exit code {code} at {piece.seconds():.1f} s")
        if code != 0:
            raise Failure(f"exit code {code} after a close request; stderr: {piece.stderr().strip()}")
    finally:
        piece.kill()
        stop(xvfb)
    if "ended by a close request" not in piece.stdout():
        raise Failure("not ended by the close request: " + piece.stdout().strip())
    lines = piece.stderr().splitlines()
    log("stderr: " + " | ".join(lines))
    if not any(line.startswith("tarnwick-") and "no audio device" in line for line in lines):
        raise Failure("no line about the missing audio device on stderr")
    # 1024x768 holds the 16:9 picture at 1024x576: 96 rows of black above and below.
    if shot[:90].max() != 0 or shot[-90:].max() != 0:
        raise Failure("the bars above and below the scaled picture are not black")
    if shot[100:-100].max() == 0:
        raise Failure("the scaled picture is black")


def case_no_display(args, work):
    env = piece_env(None)
    env.pop("XDG_RUNTIME_DIR", None)
    piece = Piece(work, args.program, [], env)
    code = piece.wait(60)
    lines = piece.stderr().splitlines()
    log(f"exit code {code}, stderr: " + " | ".join(lines))
    if code == 0:
        raise Failure("exit code 0 without a display")
    if len(lines) != 1 or "no display" not in lines[0]:
        raise Failure("not one line on stderr naming the missing display")


def case_sanitizer(args, work):
    # The sanitized GL driver needs the better part of a minute per frame, so
    # this case does not wait for a picture: Escape goes once ten seconds of
    # song have played, by when the render thread has long finished (racing
    # the audio callback all the while) and the frame loop reads the clock.
    xvfb, display = start_xvfb(work, 1280, 720)
    played = os.path.join(work, "played.raw")
    env = piece_env(display, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=played,
                    TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions="
                    + os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp"))
    piece = Piece(work, args.program, ["--window", "--stats"], env)
    try:
        wait_for_file(piece, played, 10 * SAMPLE_RATE * 8)
        escape_and_wait(piece, display)
    finally:
        piece.kill()
        stop(xvfb)
    log(piece.stdout().strip())
    if "ThreadSanitizer" in piece.stderr():
        raise Failure("ThreadSanitizer reported: " + piece.stderr())
    if "ended by Escape" not in piece.stdout():
        raise Failure("no --stats line ending by Escape")


CASES = {"disk": case_disk, "pulse": case_pulse, "no-audio": case_no_audio,
         "no-display": case_no_display, "sanitizer": case_sanitizer}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=CASES)
    parser.add_argument("--program", required=True)
    parser.add_argument("--wav-tool")
    parser.add_argument("--work", help="keep the case's files here (default: a temporary folder)")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix=f"tarnwick-{args.case}-")
    if args.work:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    start = time.monotonic()
    try:
        CASES[args.case](args, work)
    except Failure as failure:
        log(f"FAIL {args.case}: {failure} (files in {work})")
        return 1
    log(f"PASS {args.case} in {time.monotonic() - start:.1f} s")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
