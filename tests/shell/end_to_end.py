#!/usr/bin/python3
"""End-to-end runs of a full-screen program on a virtual display.

Each case opens the virtual desk it needs (harness/virtual_desk.py: Xvfb on a
display number it picks itself, a PulseAudio daemon with its own runtime
directory), which ends every process of the case on every path:

  disk            SDL's disk audio driver: the picture shows after T passed 1,
                  Escape ends the program with 0, and the audio it played
                  equals the start of the song as tarnwick-wav renders it,
                  frame for frame (within the first few buffers a paused
                  device's silence may come first, and frames not yet written
                  play as zero).
  pulse           the audio through the sound server's stream into a
                  PulseAudio null sink, recorded from its monitor, aligned
                  with the song and equal within 1e-6, no gap (at the
                  stream's own buffer, while llvmpipe keeps both cores busy);
                  Escape once twelve seconds are recorded ends it with 0.
  heard           the clock against the sound heard: with the sink's latency
                  at its default and with the stream at 200 ms, each frame's
                  clock as read (the trace; the frame drawn ahead of it for
                  the moment it is shown is logged) against the song frame the null sink was
                  playing at that moment (the monitor recorded with the
                  moment of each frame, found in the song sample for sample),
                  within 5 ms at the median and 10 ms at worst over 20 s.
                  --driver pulseaudio runs it on SDL's output instead, which
                  counts no latency.
  sound-server    no server at the address (and no sound card): SDL's one line
                  and a silent clock; then the server goes away while the
                  piece plays: one line, and the clock runs on at the sample
                  rate; Escape ends each with 0.
  no-audio        an audio driver that cannot open: one line on stderr, the
                  clock still runs (the picture shows), a close request
                  (WM_DELETE_WINDOW, as a desktop's close button sends it)
                  ends it with 0; the display is 1024x768, so the picture is
                  scaled with black bars.
  no-display      no display at all, and a Wayland display whose socket is not
                  there: one line on stderr naming why, exit code 1.
  sanitizer       the ThreadSanitizer build in a window with disk audio while
                  the song renders and plays, then on the sound server's
                  stream: nothing reported, Escape ends each with 0.
  closed-streams  stdout closed, then stderr closed, with --stats and a note
                  line to write: neither goes into the display's connection,
                  Escape ends it with 0.
  signals         full screen on a display whose desktop is 1920x1080 and that
                  has a 1280x720 mode (added through RandR): SIGHUP, SIGQUIT,
                  SIGTERM, and SIGINT with --stats into a pipe that nobody reads
                  (as `--stats | true`), each end the piece as Escape does and
                  the desktop gets its mode back; so does a GL context that the
                  X server refuses (indirect GLX), with one line and exit 1.
  core-profile    a core-profile context: one line naming the missing
                  compatibility profile, exit code 1, nothing drawn.
  library-lines   a sound card that is not there, then an X server that goes
                  away: one line each and nothing else from the libraries.
  wayland         on a Weston compositor (harness/virtual_desk.py), with only
                  WAYLAND_DISPLAY set: full screen on a 640x360 output, a
                  frame shown past the fade from black against the still of
                  its traced moment (block means); Escape ends it with 0 and
                  the note on the missing mode as its one line; the
                  compositor (named by its socket's path) going away is one
                  line and exit 1. Then on a 1440x900 output: --window is a
                  1280x720 window that the compositor's close request ends
                  (harness/wayland_close.py); full screen has black bars
                  above and below, and SIGTERM ends it as a close request;
                  with DISPLAY set too, whichever driver SDL picks plays and
                  ends on Escape; a compositor without a seat (Weston's
                  headless backend) is one line and exit 1, or the X display
                  beside it.
  stall           the process stopped for five seconds (SIGSTOP, SIGCONT) while
                  the monitor is recorded: the picture goes on from the sound
                  heard (frames with it, no burst, the clock never back), and
                  the sound resumes where it stopped, one pause, nothing
                  repeated or lost but what the sink's rewind at the restart
                  hides from its monitor (at most 10 ms).
  sink-removed    the piece's null sink removed while another is there: the
                  clock follows the sound on the other sink; then the only
                  sink removed: one line, the clock runs on silently (on
                  PipeWire, which keeps the stream running into no sink, no
                  line and the clock runs on).
  two-at-once     two instances on two sinks: each plays the song exactly,
                  each picture with its own sound; SIGTERM ends each with 0.

  end_to_end.py CASE --program PATH [--song WAV | --wav-tool PATH] [--recorder PATH] [--capture-tool PATH]
                [--work DIR] [--sound pipewire --pipewire-recorder PATH [--pipewire-conf TEXT]]

--sound pipewire runs the sound cases on PipeWire's desk
(pipewire-pulse serving the same client library; the server that goes away
is pipewire-pulse). The monitor is recorded through PipeWire's own client
(pipewire-monitor-recorder, built with the tests), which stamps each frame
with the start of the graph's cycle that played it. The graph runs at 48,000
Hz, so the recording is matched to the song by correlation. The case is
skipped (status 77, one line) where PipeWire is not installed.

Llvmpipe needs seconds for each 1280x720 frame: a case that looks at the
picture waits for the first frame drawn after T passed 1, then sends Escape,
which takes effect after the frame in flight.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.dont_write_bytecode = True  # no __pycache__ beside the harness: the source tree stays as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from piece_timing import SAMPLE_RATE  # noqa: E402
from song_match import (NoMatch, align, gaps, heard_at, heard_frames, read_song, song_frame_heard,  # noqa: E402
                        song_frames, start_lag)
from virtual_desk import DeskFailure, VirtualDesk, WaylandDesk, pipewire_missing  # noqa: E402
from wayland_close import CloseRequests  # noqa: E402

DEVICE_BUFFER = 1024  # frames the program asks SDL for per callback
RUN_LIMIT_S = 110  # a case that runs this long has hung
COMPARED_AT_MOST = 60  # frames held against the sound heard, per run
SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these cases


class Failure(Exception):
    pass


def sound_desk(args, work):
    """The desk of a case that plays into a sound server: the one the
    arguments name."""
    return VirtualDesk(work, 1280, 720, sound=args.sound, pipewire_conf=args.pipewire_conf,
                       pipewire_recorder=args.pipewire_recorder)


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


def case_disk(args, work):
    played = os.path.join(work, "played.raw")
    with VirtualDesk(work, 1280, 720) as desk:
        piece = Piece(desk, work, args.program, [],
                      desk.program_env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=played))
        watch_until_picture(piece, desk.display, work)
        escape_and_wait(piece, desk.display)
    frames = np.fromfile(played, np.float32).reshape(-1, 2)
    expected = expected_song(args, work)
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


def case_pulse(args, work):
    # Llvmpipe keeps both cores of this machine busy: the stream's own buffer
    # must carry the sound through that.
    recorded = os.path.join(work, "recorded.raw")
    with VirtualDesk(work, 1280, 720, sound=True) as desk:
        desk.record_monitor(recorded)
        piece = Piece(desk, work, args.program, [], desk.program_env())
        # The picture is the disk case's business: Escape once twelve seconds are recorded.
        wait_for_file(piece, recorded, 12 * SAMPLE_RATE * 8)
        escape_and_wait(piece, desk.display)
        time.sleep(1)
    song_played(read_recording(recorded), expected_song(args, work))


def read_recording(path):
    """A recorder's raw float32 stereo file as (frames, 2)."""
    recording = np.fromfile(path, np.float32)
    return recording[:recording.size // 2 * 2].reshape(-1, 2)


def song_played(recording, expected):
    """The recording holds the song, unbroken, equal within 1e-6 from where it
    settled until playback stopped."""
    sounding = np.flatnonzero(np.abs(recording).max(axis=1) > 0)
    if sounding.size == 0:
        raise Failure("the recording is silent")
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


def frame_leads(trace, times, recording, expected, compared_path, keep, resampled=False):
    """Each traced frame that keep(moment, position) takes, held against the
    song frame heard at its moment (the recorder's lines and recording):
    the leads in milliseconds (positive: the picture ahead of the sound), and
    how early the monitor got each frame; each compared frame is also written
    to compared_path."""
    moments, heard, arrived = heard_frames(times)
    leads, monitor_early = [], []
    # At tens of frames a second, an even choice of COMPARED_AT_MOST of them
    # (each is looked for in the song, which takes a while).
    kept = [(when, position) for when, position in trace_lines(trace) if keep(when, position)]
    if len(kept) > COMPARED_AT_MOST:
        kept = [kept[i] for i in np.linspace(0, len(kept) - 1, COMPARED_AT_MOST).round().astype(int)]
    with open(compared_path, "w") as compared:
        for when, position in kept:
            frame = heard_at(moments, heard, when)
            if frame is None:
                continue
            song_frame = song_frame_heard(recording, expected, frame, position, resampled)
            if song_frame is None:
                continue
            leads.append((position - song_frame) / SAMPLE_RATE * 1000)
            monitor_early.append((heard_at(moments, arrived, when) - frame) / SAMPLE_RATE * 1000)
            compared.write(f"{when:.6f} {position} {song_frame} {leads[-1]:.2f}\n")
    return np.array(leads), monitor_early


class HeardRecorder:
    """What a sink plays, recorded from its monitor with the moment each frame
    was heard (monitor-recorder; on PipeWire's desk, pipewire-monitor-recorder:
    see the desk)."""

    def __init__(self, desk, args, sink, recorded, times):
        if args.sound == "pipewire":
            self.process = desk.record_pipewire_monitor(recorded, times, target=sink)
        else:
            with desk.log(f"recorder-{sink}.log") as recorder_log:
                self.process = desk.spawn([args.recorder, sink + ".monitor", recorded, times],
                                          env=desk.program_env(), stderr=recorder_log)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(20)


def record_heard(desk, args, sink, recorded, times):
    """Starts a HeardRecorder and waits for two seconds of recording: the
    record stream's timing settles within its first second or so."""
    recorder = HeardRecorder(desk, args, sink, recorded, times)
    start = time.monotonic()
    while not os.path.exists(recorded) or os.path.getsize(recorded) < 2 * SAMPLE_RATE * 8:
        if recorder.process.poll() is not None or time.monotonic() - start > 60:
            raise Failure(f"the recording of {sink}'s monitor did not start")
        time.sleep(0.2)
    return recorder


def clock_against_sound(args, work, latency_ms, seconds=20, driver=None):
    """Plays the piece into the null sink while the monitor is recorded, then
    holds each frame's clock (the trace) against the song frame heard at the
    moment it was read, found in the recording sample for sample (so a gap in
    the sound cannot shift it). Returns the leads in milliseconds (positive:
    the picture ahead of the sound)."""
    work = os.path.join(work, f"latency-{latency_ms or 'default'}")
    os.makedirs(work)
    recorded, times, trace = (os.path.join(work, name) for name in ("heard.raw", "heard.txt", "trace.txt"))
    extra = {"TARNWICK_CLOCK_TRACE": trace}
    if latency_ms:
        extra["PULSE_LATENCY_MSEC"] = str(latency_ms)
    if driver:
        extra["SDL_AUDIODRIVER"] = driver
    with sound_desk(args, work) as desk:
        recorder = record_heard(desk, args, "piece", recorded, times)
        piece = Piece(desk, work, args.program, ["--window"], desk.program_env(**extra))
        wait_for_file(piece, recorded, (seconds + 4) * SAMPLE_RATE * 8)
        # The span is of the song: a piece slow to start (a loaded machine) plays on until it is recorded.
        wait_for_position(piece, trace, seconds + 1)
        escape_and_wait(piece, desk.display)
        recorder.stop()
    recording = read_recording(recorded)
    expected = expected_song(args, work)
    leads, monitor_early = frame_leads(trace, times, recording, expected, os.path.join(work, "compared.txt"),
                                       lambda when, position: SAMPLE_RATE // 2 <= position <= (seconds + 0.5) * SAMPLE_RATE,
                                       args.sound == "pipewire")
    if len(leads) < 5:
        raise Failure(f"only {len(leads)} frames drawn while the song played")
    ahead = [(drawn - read) / SAMPLE_RATE * 1000 for (_, read), (_, drawn) in
             zip(trace_lines(trace), trace_lines(trace, drawn=True)) if read > SAMPLE_RATE // 2]
    log(f"each frame drawn ahead of the clock read for the moment it is shown: {np.median(ahead):.1f} ms at the "
        f"median, {min(ahead):.1f} to {max(ahead):.1f} ms")
    log(f"latency {latency_ms or 'default'}{', SDL driver ' + driver if driver else ''}"
        f"{' on PipeWire' if args.sound == 'pipewire' else ''}: {len(leads)} frames over "
        f"{seconds} s, the picture ahead of the sound by {np.median(leads):.2f} ms at the median, "
        f"{leads.min():.2f} to {leads.max():.2f} ms (the monitor gets each frame "
        f"{np.median(monitor_early):.1f} ms before it is heard)")
    return leads


def case_heard(args, work):
    apart = []
    for latency_ms in (None, 200):
        leads = clock_against_sound(args, work, latency_ms, driver=args.driver)
        if abs(np.median(leads)) > 5 or np.abs(leads).max() > 10:
            apart.append(f"at latency {latency_ms or 'default'} {np.median(leads):.2f} ms at the median, "
                         f"{np.abs(leads).max():.2f} ms at worst")
    if apart:
        raise Failure("the picture is not with the sound: " + "; ".join(apart))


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


def clock_runs_silently(trace, since):
    """The frames drawn after moment `since` move on at the sample rate."""
    after = [line for line in trace_lines(trace) if line[0] > since]
    if len(after) < 2:
        raise Failure("no frames drawn after the sound went")
    rate = (after[-1][1] - after[0][1]) / (after[-1][0] - after[0][0])
    log(f"the clock ran at {rate:.0f} frames a second without sound")
    if abs(rate - SAMPLE_RATE) > 0.05 * SAMPLE_RATE:
        raise Failure(f"the silent clock ran at {rate:.0f} frames a second")


def case_sound_server(args, work):
    # No server at the address (and no sound card): SDL's output is tried,
    # finds nothing either, and the silent clock runs with SDL's one line.
    home = os.path.join(work, "home")
    os.makedirs(home)
    with open(os.path.join(home, ".asoundrc"), "w") as asoundrc:
        asoundrc.write("pcm.!default { type hw card 99 }\n")
    trace = os.path.join(work, "trace.txt")
    with VirtualDesk(work, 1280, 720) as desk:
        piece = Piece(desk, work, args.program, ["--window"],
                      desk.program_env(HOME=home, PULSE_SERVER="unix:" + os.path.join(work, "nothing-here"),
                                       TARNWICK_CLOCK_TRACE=trace))
        wait_for_trace(piece, trace, 3)
        escape_until_ended(piece, desk.display)
    lines = piece.stderr().splitlines()
    log("no server: stderr: " + " | ".join(lines))
    if len(lines) != 1 or "no audio device" not in lines[0]:
        raise Failure("not one line about the missing audio device")
    clock_runs_silently(trace, 0)

    # The server goes away while the piece plays: one line, and the clock runs
    # on silently from where the sound was.
    os.remove(trace)
    with sound_desk(args, work) as desk:
        piece = Piece(desk, work, args.program, ["--window"], desk.program_env(TARNWICK_CLOCK_TRACE=trace))
        wait_for_position(piece, trace, 1)
        gone = time.monotonic()
        desk.stop(desk.server)
        while "went away" not in piece.stderr():
            if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
                raise Failure(f"no line about the server; stderr: {piece.stderr().strip()}")
            time.sleep(0.2)
        # Frames from a second after the server went: however quickly they
        # come, the silent clock's rate is measured over several of them.
        wait_for_frames_after(piece, trace, gone + 1, 3)
        escape_until_ended(piece, desk.display)
    lines = piece.stderr().splitlines()
    log("the server gone: stderr: " + " | ".join(lines))
    if len(lines) != 1 or not lines[0].startswith("tarnwick-") or "the sound server went away" not in lines[0]:
        raise Failure("not one line about the server that went away")
    clock_runs_silently(trace, gone + 1)


def case_no_audio(args, work):
    with VirtualDesk(work, 1024, 768) as desk:
        piece = Piece(desk, work, args.program, ["--stats"], desk.program_env(SDL_AUDIODRIVER="nosuchdriver"))
        shot = watch_until_picture(piece, desk.display, work)
        sent = piece.seconds()
        close_request(desk.display, os.path.basename(args.program))
        code = piece.wait(RUN_LIMIT_S + 60)
        log(f"close request at {sent:.1f} s, exit code {code} at {piece.seconds():.1f} s")
        if code != 0:
            raise Failure(f"exit code {code} after a close request; stderr: {piece.stderr().strip()}")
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


class NoDesk:
    """Where a case needs no display: its one process, ended with it."""

    def __init__(self):
        self.processes = []

    def spawn(self, args, **popen_args):
        self.processes.append(subprocess.Popen(args, **popen_args))
        return self.processes[-1]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()


def case_no_display(args, work):
    base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    for env, words in [
        (base, "neither DISPLAY nor WAYLAND_DISPLAY is set"),
        # No driver says why a socket is not there: the line names where it looked.
        (dict(base, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="wayland-nothing-here"),
         "nothing answers at WAYLAND_DISPLAY wayland-nothing-here"),
    ]:
        with NoDesk() as desk:
            piece = Piece(desk, work, args.program, [], env)
            one_line_and_exit(piece, 1, "no display to show the piece on (" + words + ")")


def case_sanitizer(args, work):
    # The sanitized GL driver needs the better part of a minute per frame, so
    # this case does not wait for a picture: Escape goes once ten seconds of
    # song have played, by when the render thread has long finished (racing
    # the audio callback all the while) and the frame loop reads the clock.
    # Then the same on the sound server's stream, whose thread feeds the clock
    # from the server's reports: Escape once a frame was drawn past five
    # seconds of song.
    played = os.path.join(work, "played.raw")
    trace = os.path.join(work, "trace.txt")
    sanitizer = ("halt_on_error=1 exitcode=66 suppressions="
                 + os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp"))
    for sound in (False, True):
        with VirtualDesk(work, 1280, 720, sound=sound) as desk:
            if sound:
                env = desk.program_env(TARNWICK_CLOCK_TRACE=trace, TSAN_OPTIONS=sanitizer)
            else:
                env = desk.program_env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=played, TSAN_OPTIONS=sanitizer)
            piece = Piece(desk, work, args.program, ["--window", "--stats"], env)
            if sound:
                while not any(position > 5 * SAMPLE_RATE for _, position in trace_lines(trace)):
                    wait_for_trace(piece, trace, len(trace_lines(trace)) + 1)
            else:
                wait_for_file(piece, played, 10 * SAMPLE_RATE * 8)
            escape_and_wait(piece, desk.display)
        log(piece.stdout().strip())
        if "ThreadSanitizer" in piece.stderr():
            raise Failure("ThreadSanitizer reported: " + piece.stderr())
        if "ended by Escape" not in piece.stdout():
            raise Failure("no --stats line ending by Escape")


def wait_for_window(piece, display, program):
    """Until the program's window is shown on the display."""
    while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + os.path.basename(program) + "$"], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, timeout=60).returncode != 0:
        if piece.process.poll() is not None:
            raise Failure(f"ended with {piece.process.returncode} before its window showed")
        if piece.seconds() > RUN_LIMIT_S:
            raise Failure("no window within the time limit")
        time.sleep(0.5)


def case_closed_streams(args, work):
    # Closed, a descriptor would be the next one the program opens: the
    # display's connection, which the --stats line or the note about the
    # missing audio device would then be written into.
    with VirtualDesk(work, 1280, 720) as desk:
        for closed in (">&-", "2>&-"):
            log(f"standard streams closed: {closed}")
            piece = Piece(desk, work, "/bin/sh", ["-c", f'exec "$0" --window --stats {closed}', args.program],
                          desk.program_env(SDL_AUDIODRIVER="nosuchdriver"))
            wait_for_window(piece, desk.display, args.program)
            escape_until_ended(piece, desk.display)


def screen_size(connection):
    from Xlib.ext import randr
    root = connection.screen().root
    resources = randr.get_screen_resources(root)
    crtc = randr.get_crtc_info(connection, resources.crtcs[0], resources.config_timestamp)
    return crtc.width, crtc.height


def add_mode(connection, width, height):
    """A user mode of width x height on the display's one output; it lasts
    while this connection stays open."""
    from Xlib.ext import randr
    root = connection.screen().root
    resources = randr.get_screen_resources(root)
    name = f"{width}x{height}"
    # id, width, height, dot clock (60 Hz), h sync start/end, h total, h skew,
    # v sync start/end, v total, name length, flags
    mode = randr.create_mode(root, (0, width, height, width * height * 60, 0, 0, width, 0, 0, 0, height,
                                    len(name), 0), name)
    randr.add_output_mode(connection, resources.outputs[0], mode.mode)
    connection.sync()


def case_signals(args, work):
    from Xlib import display as xdisplay
    desktop, mode = (1920, 1080), (1280, 720)
    rows = [  # signal (none: an X error ends it), --stats into a pipe nobody reads, exit code, a line on stderr
        (signal.SIGHUP, False, 0, None),
        (signal.SIGQUIT, False, 0, None),
        (signal.SIGTERM, False, 0, None),
        (signal.SIGINT, True, 1, "could not write the --stats line (Broken pipe)"),
        (None, False, 1, "no OpenGL context (Could not create GL context: BadValue (integer parameter out of range "
                         "for operation))"),
    ]
    with VirtualDesk(work, *desktop) as desk:
        connection = xdisplay.Display(desk.display)
        try:
            add_mode(connection, *mode)
            for sent, into_closed_pipe, code, line in rows:
                name = signal.Signals(sent).name if sent else "a request the X server refused"
                read_end, write_end = os.pipe()
                if into_closed_pipe:
                    os.close(read_end)
                # A driver that asks for indirect GLX has its context refused.
                refused = {} if sent else {"LIBGL_ALWAYS_INDIRECT": "1"}
                piece = Piece(desk, work, args.program, ["--stats"] if into_closed_pipe else [],
                              desk.program_env(SDL_AUDIODRIVER="dummy", **refused),
                              stdout=write_end if into_closed_pipe else subprocess.DEVNULL)
                os.close(write_end)
                if not into_closed_pipe:
                    os.close(read_end)
                while sent and screen_size(connection) != mode:  # the piece took the screen at its mode
                    if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
                        raise Failure(f"{name}: the display never switched to {mode}; "
                                      f"stderr: {piece.stderr().strip()}")
                    time.sleep(0.2)
                if sent:
                    piece.process.send_signal(sent)
                got = piece.wait(RUN_LIMIT_S + 60)
                size = screen_size(connection)
                lines = [l for l in piece.stderr().splitlines() if not l.startswith("CRITICAL")]
                log(f"{name} at {piece.seconds():.1f} s: exit code {got}, the desktop {size[0]}x{size[1]}, "
                    f"stderr: {' | '.join(lines)}")
                if got != code:
                    raise Failure(f"{name}: exit code {got}, not {code}")
                if size != desktop:
                    raise Failure(f"{name}: the display stayed at {size[0]}x{size[1]}")
                if lines != ([f"{os.path.basename(args.program)}: {line}"] if line else []):
                    raise Failure(f"{name}: not the lines expected on stderr")
        finally:
            connection.close()


def case_core_profile(args, work):
    with VirtualDesk(work, 1280, 720) as desk:
        piece = Piece(desk, work, args.program, ["--window", "--stats"],
                      desk.program_env(SDL_AUDIODRIVER="dummy", MESA_GL_VERSION_OVERRIDE="4.5FC"))
        one_line_and_exit(piece, 1, "offers no compatibility profile")
    if piece.stdout():
        raise Failure("frames were drawn: " + piece.stdout().strip())


def case_library_lines(args, work):
    home = os.path.join(work, "home")
    os.makedirs(home)
    with open(os.path.join(home, ".asoundrc"), "w") as asoundrc:
        asoundrc.write("pcm.!default { type hw card 99 }\n")  # a card that is not there
    with VirtualDesk(work, 1280, 720) as desk:
        # No sound card: ALSA's own lines stay quiet, the piece's note says
        # why. Then the display goes away under the piece: one line more.
        piece = Piece(desk, work, args.program, ["--window"],
                      desk.program_env(SDL_AUDIODRIVER="alsa", HOME=home))
        while "no audio device" not in piece.stderr():
            if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
                raise Failure(f"no note about the missing sound card; stderr: {piece.stderr().strip()}")
            time.sleep(0.5)
        desk.stop(desk.processes[0])  # Xvfb
        code = piece.wait(RUN_LIMIT_S + 60)
    lines = piece.stderr().splitlines()
    log(f"no sound card, then no display: exit code {code}, stderr: " + " | ".join(lines))
    if code != 1 or len(lines) != 2:
        raise Failure("not exit code 1 with two lines")
    if not lines[0].startswith("tarnwick-") or "no audio device (ALSA" not in lines[0]:
        raise Failure("the first line is not the piece's note about the sound card")
    if not lines[1].startswith("tarnwick-") or "lost the display" not in lines[1]:
        raise Failure("the second line is not the piece's line about the lost display")


def still_at(args, work, position, width, height):
    """The capture tool's still of playback position `position`, as an (h, w, 3) array."""
    path = os.path.join(work, f"still-{position}.png")
    # floor(seconds x 44100) is the position: half a frame past it stays on it.
    made = subprocess.run([args.capture_tool, "--at", f"{(position + 0.5) / SAMPLE_RATE:.9f}", "--size",
                           f"{width}x{height}", path], timeout=300, capture_output=True, text=True)
    if made.returncode != 0:
        raise Failure(f"no still of position {position}: exit code {made.returncode}, {made.stderr.strip()}")
    return read_ppm(subprocess.run(["convert", path, "ppm:-"], check=True, capture_output=True, timeout=60).stdout)


def block_means(image, block=40):
    height, width = image.shape[0] // block * block, image.shape[1] // block * block
    blocks = image[:height, :width].astype(np.float64).reshape(height // block, block, width // block, block, 3)
    return blocks.mean(axis=(1, 3))


def shown_frame(piece, display, work, trace):
    """A screenshot of a frame drawn past the song's fifth second (the fade
    from black is over by then), and the playback
    position it was drawn at. A frame's clock is traced before it is drawn:
    the moment a new line comes, the frame of the line before has just been
    shown and the new one is being drawn (for a second or so on llvmpipe).
    The piece is held still (SIGSTOP) while the screenshot is taken."""
    seen = 0
    while True:
        lines = trace_lines(trace, drawn=True)
        if len(lines) > seen and len(lines) >= 2 and lines[-2][1] > 5 * SAMPLE_RATE:
            piece.process.send_signal(signal.SIGSTOP)
            try:
                lines = trace_lines(trace, drawn=True)
                time.sleep(1)  # the compositor shows what was presented
                shot = screenshot(display, work, "shown.png")
            finally:
                piece.process.send_signal(signal.SIGCONT)
            return shot, lines[-2][1]
        seen = len(lines)
        if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
            raise Failure(f"no frame drawn past five seconds; stderr: {piece.stderr().strip()}")
        time.sleep(0.05)


def window_size(shown, desktop):
    """The size of what covers most of the rows and columns it crosses, from
    a screenshot against one of the desktop alone (the panel left aside)."""
    changed = np.abs(shown[32:].astype(int) - desktop[32:]).max(axis=2) > 0
    return int((changed.mean(axis=0) > 0.5).sum()), int((changed.mean(axis=1) > 0.5).sum())


def case_wayland(args, work):
    trace = os.path.join(work, "trace.txt")
    name = os.path.basename(args.program)
    mode_note = f"{name}: Wayland switches no display modes, so there is no 1280x720 mode: the picture is drawn at " \
                "that size and scaled to the desktop's"
    # Full screen on an output of half the build's size: the picture fills it.
    with WaylandDesk(work, 640, 360) as desk:
        piece = Piece(desk, work, args.program, ["--stats"],
                      desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_CLOCK_TRACE=trace))
        shot, position = shown_frame(piece, desk.display, work, trace)
        escape_and_wait(piece, desk.display)
        lines = piece.stderr().splitlines()
        log("full screen: " + piece.stdout().strip() + "; stderr: " + " | ".join(lines))
        if len(lines) != 1 or not lines[0].startswith(mode_note) or "640x360" not in lines[0]:
            raise Failure("not the one note on the missing mode on stderr")
        if "ended by Escape" not in piece.stdout():
            raise Failure("not ended by Escape")

        # The compositor goes away under the piece, found through the path of
        # its socket (no runtime folder needed).
        os.remove(trace)
        env = desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_CLOCK_TRACE=trace,
                               WAYLAND_DISPLAY=os.path.join(desk.runtime, desk.socket_name))
        del env["XDG_RUNTIME_DIR"]
        piece = Piece(desk, work, args.program, ["--window"], env)
        wait_for_trace(piece, trace, 2)
        desk.stop(desk.compositor)
        one_line_and_exit(piece, 1, "lost the display (the Wayland compositor closed the connection)")

    still = still_at(args, work, position, 640, 360)
    apart = np.abs(block_means(shot) - block_means(still))
    log(f"the frame of position {position} (T {position / 2 / SAMPLE_RATE:.3f}, mean level {still.mean():.1f}) "
        f"against its still: block means {apart.mean():.2f} apart on average, {apart.max():.2f} at most (of 255)")
    # Half a second of song away, the block means stand 2 to 4 apart on
    # average and 16 or more at most.
    if apart.mean() > 2 or apart.max() > 6:
        raise Failure("the screenshot is not the still of the moment drawn")

    # A 16:10 output that a window of the build's size fits on.
    with WaylandDesk(work, 1440, 900) as desk:
        time.sleep(2)  # the desktop shell draws the background and the panel
        desktop = screenshot(desk.display, work, "desktop.png")
        compositor = os.path.join(desk.runtime, desk.socket_name)
        with CloseRequests(desk.runtime, "tarnwick-close", compositor) as closer:
            os.remove(trace)
            # The window alone, measured without the title bar and shadow that
            # libdecor draws around it on a compositor that draws none.
            piece = Piece(desk, work, args.program, ["--window", "--stats"],
                          desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_CLOCK_TRACE=trace,
                                           WAYLAND_DISPLAY="tarnwick-close", SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR="0"))
            wait_for_trace(piece, trace, 3)  # two frames shown
            time.sleep(1)
            size = window_size(screenshot(desk.display, work, "window.png"), desktop)
            windows = closer.close()
            code = piece.wait(RUN_LIMIT_S + 60)
        log(f"--window: {size[0]}x{size[1]} on the screen; a close request to {windows} window(s): exit code "
            f"{code}, {piece.stdout().strip()}")
        if size != (1280, 720):
            raise Failure("the window is not of the build's size")
        if code != 0 or "ended by a close request" not in piece.stdout():
            raise Failure("the compositor's close request did not end it")

        # Full screen, scaled with its shape kept; SIGTERM ends it.
        os.remove(trace)
        piece = Piece(desk, work, args.program, ["--stats"],
                      desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_CLOCK_TRACE=trace))
        shot, _ = shown_frame(piece, desk.display, work, trace)
        piece.process.send_signal(signal.SIGTERM)
        code = piece.wait(RUN_LIMIT_S + 60)
        log(f"full screen on 16:10: SIGTERM: exit code {code}, {piece.stdout().strip()}")
        if code != 0 or "ended by a close request" not in piece.stdout():
            raise Failure("SIGTERM did not end it as a close request")
        # 1440x900 holds the 16:9 picture at 1440x810: 45 rows of black above and below.
        if shot[:43].max() != 0 or shot[-43:].max() != 0:
            raise Failure("the bars above and below the scaled picture are not black")
        if shot[47:-47].max() == 0:
            raise Failure("the scaled picture is black")

        # Both displays offered: SDL picks one, which plays.
        piece = Piece(desk, work, args.program, [],
                      desk.program_env(SDL_AUDIODRIVER="dummy", DISPLAY=desk.display))
        while "mode" not in piece.stderr():
            if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
                raise Failure(f"both displays offered: no start; stderr: {piece.stderr().strip()}")
            time.sleep(0.5)
        escape_until_ended(piece, desk.display)
        log(f"both displays offered: {piece.stderr().strip()}")

        # A compositor with no seat: one line, or the X display beside it.
        os.makedirs(os.path.join(work, "headless"))
        with WaylandDesk(os.path.join(work, "headless"), 640, 360, backend="headless") as seatless:
            for chosen in ({}, {"SDL_VIDEODRIVER": "wayland"}):
                piece = Piece(desk, work, args.program, [], seatless.program_env(SDL_AUDIODRIVER="dummy", **chosen))
                one_line_and_exit(piece, 1, "no display to show the piece on (the Wayland compositor at "
                                            "tarnwick-desk offers no seat, no keyboard or pointer, for SDL to run on)")
            os.remove(trace)
            piece = Piece(desk, work, args.program, ["--window", "--stats"],
                          seatless.program_env(SDL_AUDIODRIVER="dummy", DISPLAY=desk.display,
                                               TARNWICK_CLOCK_TRACE=trace))
            wait_for_trace(piece, trace, 2)
            piece.process.send_signal(signal.SIGTERM)
            code = piece.wait(RUN_LIMIT_S + 60)
            log(f"no seat, an X display beside: exit code {code}, {piece.stdout().strip()}")
            if code != 0 or "ended by a close request" not in piece.stdout():
                raise Failure("the piece did not play on the X display beside a compositor without a seat")


# The faults of a real run: a machine that stalls, a sink that goes, a second
# instance beside the first.

def clock_with_sound(trace, times, recording, expected, work, name, keep, resampled=False):
    """The traced frames that keep() takes against the sound heard: within 5
    ms at the median and 10 ms at worst."""
    leads, _ = frame_leads(trace, times, recording, expected, os.path.join(work, f"compared-{name}.txt"), keep,
                           resampled)
    if len(leads) < 3:
        raise Failure(f"{name}: only {len(leads)} frames drawn while the song was heard")
    log(f"{name}: {len(leads)} frames, the picture ahead of the sound by {np.median(leads):.2f} ms at the median, "
        f"{leads.min():.2f} to {leads.max():.2f} ms")
    if abs(np.median(leads)) > 5 or np.abs(leads).max() > 10:
        raise Failure(f"{name}: the picture is not with the sound")


def ended_quietly(piece, code=0):
    if piece.process.returncode != code or piece.stderr().strip():
        raise Failure(f"exit code {piece.process.returncode}, stderr: {piece.stderr().strip()!r}")


def case_stall(args, work):
    # The whole process stops for five seconds (a suspended laptop, a stalled
    # machine) while the sound server plays on into the stream's buffer and
    # then runs dry.
    recorded, times, trace = (os.path.join(work, name) for name in ("heard.raw", "heard.txt", "trace.txt"))
    with sound_desk(args, work) as desk:
        recorder = record_heard(desk, args, "piece", recorded, times)
        piece = Piece(desk, work, args.program, ["--window", "--stats"], desk.program_env(TARNWICK_CLOCK_TRACE=trace))
        wait_for_position(piece, trace, 4)
        piece.process.send_signal(signal.SIGSTOP)
        stopped = time.monotonic()
        time.sleep(5)
        piece.process.send_signal(signal.SIGCONT)
        resumed = time.monotonic()
        wait_for_frames_after(piece, trace, resumed + 1, 6)
        escape_and_wait(piece, desk.display)
        recorder.stop()
    ended_quietly(piece)
    if "the clock never went back" not in piece.stdout():
        raise Failure("the clock went back: " + piece.stdout().strip())

    # No burst of frames once it goes on: no second after it holds half as
    # many frames again as the busiest second before the stop, and one more
    # (the frame rate moves with the shots and the drawing's scale).
    frames = trace_lines(trace)
    def busiest(moments):
        return max((sum(1 for m in moments if start <= m < start + 1) for start in moments), default=0)
    before = busiest([when for when, _ in frames if when < stopped])
    after = busiest([when for when, _ in frames if when > resumed])
    log(f"at most {before} frames a second before the stop, {after} after it")
    if after > 1.5 * before + 1:
        raise Failure(f"a burst of {after} frames in a second after the stop")

    # The sound: the song, one pause where the stream ran dry, and from there
    # on the song where it stopped, nothing repeated and nothing lost but what
    # a rewind hides: the pause in the recording is as long as the lag it puts
    # between the song's two parts, give or take the song's own silent frames
    # at its edges, and what a monitor does not show. (Where a stream plays
    # again after running dry, the server rewinds the sink to play it at once,
    # about 5 ms here, and rewrites what the sink had rendered; a device plays
    # what was rewritten, a sink's monitor has passed on the silence it
    # held.)
    recording = read_recording(recorded)
    expected = expected_song(args, work)
    resampled = args.sound == "pipewire"
    lag = start_lag(recording, expected, resampled)
    found = gaps(recording, expected, lag, max(0, lag) + 2 * SAMPLE_RATE, resampled)
    if len(found) != 1:
        raise Failure(f"not one pause in the sound but {len(found)}: (song frame, frames) {found}")
    pause = found[0][1]
    # Resampled, the pause's edges ring faintly into it.
    silent = np.concatenate([[False], (np.abs(recording) <= (1e-4 if resampled else 0)).all(axis=1), [False]])
    silent = silent.astype(np.int8)
    edges = np.diff(silent)
    runs = sorted(zip(np.flatnonzero(edges == -1) - np.flatnonzero(edges == 1), np.flatnonzero(edges == 1)))
    longest, at = (int(value) for value in runs[-1])
    lost = longest - pause
    log(f"the sound paused for {longest} frames ({longest / SAMPLE_RATE:.2f} s) at song frame {at - lag}; the song "
        f"went on {lost} frames later than it stopped")
    if not (-SAMPLE_RATE // 1000 if resampled else 0) <= lost <= SAMPLE_RATE // 100:
        raise Failure(f"the song {'lost' if lost > 0 else 'repeated'} {abs(lost)} frames over the pause")
    settled, after, last = max(0, lag) + 2 * SAMPLE_RATE, at + longest, np.flatnonzero((recording != 0).any(axis=1))[-1] + 1
    for first, end, shift in ((settled, at, lag), (after, last, lag + pause)) if not resampled else ():
        if (np.abs(recording[first:end] - expected[first - shift:end - shift]) > 1e-6).any():
            raise Failure(f"the recording from song frame {first - shift} to {end - shift} differs from the song")

    # The picture: before the stop and from the moment the sound went on, with it.
    clock_with_sound(trace, times, recording, expected, work, "around the stall",
                     lambda when, position: position >= SAMPLE_RATE // 2, resampled)


def play_and_remove_sink(desk, args, work, trace, seconds, frames_after):
    """Plays the piece, removes its sink once `seconds` of the song were
    drawn, and waits for `frames_after` frames from a second later; returns
    the piece and the moment of the removal."""
    piece = Piece(desk, work, args.program, ["--window"], desk.program_env(TARNWICK_CLOCK_TRACE=trace))
    wait_for_position(piece, trace, seconds)
    desk.remove_sink(desk.sink_module)
    removed = time.monotonic()
    wait_for_frames_after(piece, trace, removed + 1, frames_after)
    return piece, removed


def case_sink_removed(args, work):
    # Another sink is there: the server moves the stream to it, and the clock
    # follows the sound on that sink.
    recorded, times, trace = (os.path.join(work, name) for name in ("spare.raw", "spare.txt", "trace.txt"))
    with sound_desk(args, work) as desk:
        desk.add_sink("spare")
        subprocess.run(["pactl", "set-default-sink", "piece"], env=desk.program_env(), check=True, timeout=20)
        recorder = record_heard(desk, args, "spare", recorded, times)
        piece, removed = play_and_remove_sink(desk, args, work, trace, 3, 6)
        escape_and_wait(piece, desk.display)
        recorder.stop()
    ended_quietly(piece)
    clock_with_sound(trace, times, read_recording(recorded), expected_song(args, work), work,
                     "moved to another sink", lambda when, position: when > removed + 0.5, args.sound == "pipewire")

    # The only sink goes: PulseAudio ends the stream, one line, and the clock
    # runs on silently; PipeWire keeps the stream running into no sink, and
    # the clock runs on with it.
    os.remove(trace)
    with sound_desk(args, work) as desk:
        piece, removed = play_and_remove_sink(desk, args, work, trace, 2, 3)
        escape_until_ended(piece, desk.display)
    lines = piece.stderr().splitlines()
    log("the only sink removed: stderr: " + (" | ".join(lines) or "nothing"))
    if not (args.sound == "pipewire" and not lines) and (
            len(lines) != 1 or "the sound server ended the stream" not in lines[0]):
        raise Failure("not one line about the stream's end")
    clock_runs_silently(trace, removed + 1)


def case_two_at_once(args, work):
    # Two instances, a second and a half apart, each on a sink of its own: each
    # plays the song exactly, each picture with its own sound.
    sinks = ("piece", "spare")
    with sound_desk(args, work) as desk:
        desk.add_sink("spare")
        recorders = [record_heard(desk, args, sink, os.path.join(work, sink + ".raw"),
                                  os.path.join(work, sink + ".txt")) for sink in sinks]
        pieces = []
        for sink in sinks:
            os.makedirs(os.path.join(work, sink))
            pieces.append(Piece(desk, os.path.join(work, sink), args.program, ["--window"],
                                desk.program_env(PULSE_SINK=sink, TARNWICK_CLOCK_TRACE=os.path.join(work, sink, "trace.txt"))))
            time.sleep(1.5)
        for piece, sink in zip(pieces, sinks):
            wait_for_position(piece, os.path.join(work, sink, "trace.txt"), 12)
        for piece in pieces:  # both windows are on one display: a signal reaches each as Escape would
            piece.process.send_signal(signal.SIGTERM)
            piece.wait(RUN_LIMIT_S + 60)
        for recorder in recorders:
            recorder.stop()
    expected = expected_song(args, work)
    resampled = args.sound == "pipewire"
    for piece, sink in zip(pieces, sinks):
        ended_quietly(piece)
        recording = read_recording(os.path.join(work, sink + ".raw"))
        if not resampled:
            song_played(recording, expected)
        else:  # by correlation, tenth by tenth: the song unbroken
            lag = start_lag(recording, expected, resampled)
            if found := gaps(recording, expected, lag, max(0, lag) + 2 * SAMPLE_RATE, resampled):
                raise Failure(f"the instance on {sink} had gaps: (song frame, frames) {found}")
        clock_with_sound(os.path.join(work, sink, "trace.txt"), os.path.join(work, sink + ".txt"), recording,
                         expected, work, f"the instance on {sink}", lambda when, position: position >= SAMPLE_RATE // 2,
                         resampled)


CASES = {"disk": case_disk, "pulse": case_pulse, "heard": case_heard,
         "sound-server": case_sound_server, "no-audio": case_no_audio,
         "no-display": case_no_display, "sanitizer": case_sanitizer, "closed-streams": case_closed_streams,
         "signals": case_signals, "core-profile": case_core_profile, "library-lines": case_library_lines,
         "wayland": case_wayland, "stall": case_stall, "sink-removed": case_sink_removed,
         "two-at-once": case_two_at_once}


# ---- The drawing's scale --------------------------------------------------

def scale_lines(path):
    """The scale's trace (TARNWICK_SCALE_TRACE): (position, width, height) per frame shown."""
    if not os.path.exists(path):
        return []
    return [tuple(int(field) for field in line.split()) for line in open(path) if line.endswith("\n")]


def stretched(image, width, height):
    """image stretched to width x height as a smooth blit does it: each pixel
    the bilinear mix of the four texels around its centre, edges clamped."""
    source = image.astype(np.float64)
    def axis(size, length):
        at = np.clip((np.arange(size) + 0.5) * length / size - 0.5, 0, length - 1)
        low = np.floor(at).astype(int)
        return low, np.minimum(low + 1, length - 1), (at - low)
    y0, y1, fy = axis(height, image.shape[0])
    x0, x1, fx = axis(width, image.shape[1])
    fx, fy = fx[None, :, None], fy[:, None, None]
    top = source[y0][:, x0] * (1 - fx) + source[y0][:, x1] * fx
    bottom = source[y1][:, x0] * (1 - fx) + source[y1][:, x1] * fx
    return top * (1 - fy) + bottom * fy


def case_scale(args, work):
    """Full screen at the build's size on llvmpipe: once the picture has
    faded in (song 5 s) it is drawn smaller than the build's size (the black
    frames before may climb to it, where llvmpipe is fast), and the size
    holds over the next nine seconds of song: one size, or neighbouring
    levels as the shots weigh more or less (six changes at most, half a
    second of song apart at least); a frame shown then
    (the piece held still by SIGSTOP) is the still of its moment at the size
    it was drawn, stretched; Escape ends it, and --stats names the scales."""
    trace, clock = os.path.join(work, "scale.txt"), os.path.join(work, "clock.txt")
    with VirtualDesk(work, 1280, 720) as desk:
        piece = Piece(desk, work, args.program, ["--stats"],
                      desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_SCALE_TRACE=trace,
                                       TARNWICK_CLOCK_TRACE=clock))
        # Fourteen seconds of song: the fade from black is over by the fifth.
        while not any(position > 14 * SAMPLE_RATE for position, _, _ in scale_lines(trace)):
            wait_for_trace(piece, clock, len(trace_lines(clock)) + 1)
        piece.process.send_signal(signal.SIGSTOP)
        try:
            time.sleep(1)  # the X server shows what was presented
            shot = screenshot(desk.display, work, "shown.png")
            frames = scale_lines(trace)
            drawn_last = trace_lines(clock, drawn=True)[-1]
        finally:
            piece.process.send_signal(signal.SIGCONT)
        escape_and_wait(piece, desk.display)
    stats = piece.stdout().strip()
    log(stats)
    sizes = [(width, height) for _, width, height in frames]
    changes = [i for i in range(1, len(frames)) if sizes[i] != sizes[i - 1]]
    log(f"{len(frames)} frames traced, drawn at {sorted(set(sizes))}; the size changed at frames {changes} "
        f"(song {[round(frames[i][0] / SAMPLE_RATE, 2) for i in changes]} s)")
    faded = [size for (position, _, _), size in zip(frames, sizes) if position > 5 * SAMPLE_RATE]
    if not faded or max(faded) >= (1280, 720) or any(
            w * 720 != h * 1280 and abs(w / h - 16 / 9) > 0.02 for w, h in sizes):
        raise Failure("a frame drawn at the build's size after the fade, or not in its shape")
    after = [i for i in changes if frames[i][0] > 5 * SAMPLE_RATE]
    widths = sorted({frames[i][1] for i in range(len(frames)) if frames[i][0] > 5 * SAMPLE_RATE})
    # The shots weigh differently along the song: the size may follow them
    # over neighbouring levels (each about 0.841 of the next; on a loaded
    # machine the heavier shots take it down a level or two more), never
    # swinging from frame to frame: a change waits for a window of frames.
    adjacent = all(abs(narrow / wide - 0.841) < 0.02 for narrow, wide in zip(widths, widths[1:]))
    spacing = [frames[b][0] - frames[a][0] for a, b in zip(after, after[1:])]
    if len(after) > 6 or not adjacent or any(gap < SAMPLE_RATE / 2 for gap in spacing):
        raise Failure(f"the size did not hold after the fade: {len(after)} changes, widths {widths}, "
                      f"{[round(gap / SAMPLE_RATE, 2) for gap in spacing]} s of song apart")
    if "ended by Escape" not in stats or not re.search(r"(scale|,) 0\.\d+ in [\d.]+%", stats):
        raise Failure("the --stats line does not name the scales below 1")
    # The frame shown is the last one traced, or the next, whose moment the
    # clock's trace holds (stopped between its swap and its line).
    best = None
    width, height = frames[-1][1:]
    for position in sorted({frames[-1][0], drawn_last[1]}):
        still = still_at(args, work, position, width, height)
        apart = np.abs(stretched(still, 1280, 720) - shot)
        figures = (np.percentile(apart, 99.9), apart.mean())
        log(f"the shown frame against the still of position {position} at {width}x{height}, stretched: "
            f"{figures[1]:.3f} apart on average, 99.9% within {figures[0]:.1f} (of 255)")
        best = figures if best is None or figures < best else best
    if best[0] > 3 or best[1] > 0.5:
        raise Failure("the frame shown is not the still of its moment at the size drawn")


def case_exact(args, work):
    """--exact: every frame at the build's size, the --stats line says so."""
    trace = os.path.join(work, "scale.txt")
    with VirtualDesk(work, 1280, 720) as desk:
        piece = Piece(desk, work, args.program, ["--exact", "--window", "--stats"],
                      desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_SCALE_TRACE=trace))
        while len(scale_lines(trace)) < 3:
            if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
                raise Failure(f"fewer than three frames drawn; stderr: {piece.stderr().strip()}")
            time.sleep(0.5)
        escape_and_wait(piece, desk.display)
    sizes = {(width, height) for _, width, height in scale_lines(trace)}
    stats = piece.stdout().strip()
    log(f"--exact: drawn at {sorted(sizes)}; {stats}")
    if sizes != {(1280, 720)} or "drawn at scale 1 in 100.0% of frames, never changed" not in stats:
        raise Failure("--exact did not keep the build's size")


CASES.update({"scale": case_scale, "exact": case_exact})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=CASES)
    parser.add_argument("--program", required=True)
    parser.add_argument("--song", help="the song as tarnwick-wav wrote it, to hold what was played against")
    parser.add_argument("--wav-tool", help="tarnwick-wav, to render the song where no --song is given")
    parser.add_argument("--recorder", help="monitor-recorder, for the heard case")
    parser.add_argument("--capture-tool", help="tarnwick-capture, for the wayland case's stills")
    parser.add_argument("--driver", help="the heard case through this SDL audio driver (the clock without latency)")
    parser.add_argument("--work", help="keep the case's files here (default: a temporary folder)")
    parser.add_argument("--sound", choices=("pulseaudio", "pipewire"), default="pulseaudio",
                        help="the sound server of the heard and sound-server cases")
    parser.add_argument("--pipewire-conf", help="a fragment of PipeWire's configuration for its desk")
    parser.add_argument("--pipewire-recorder", help="pipewire-monitor-recorder, for the cases on PipeWire")
    args = parser.parse_args()
    if args.sound == "pipewire" and pipewire_missing():
        log(f"skipped: PipeWire's desk needs {', '.join(pipewire_missing())}, not installed")
        return SKIPPED
    work = args.work or tempfile.mkdtemp(prefix=f"tarnwick-{args.case}-")
    if args.work:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    start = time.monotonic()
    try:
        CASES[args.case](args, work)
    except (Failure, DeskFailure, NoMatch) as failure:
        log(f"FAIL {args.case}: {failure} (files in {work})")
        return 1
    log(f"PASS {args.case} in {time.monotonic() - start:.1f} s")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
