"""The end-to-end cases of the sound and the clock (end_to_end.py runs them):
disk, pulse, heard, sound-server, stall, sink-removed, two-at-once."""

import os
import signal
import subprocess
import time

import numpy as np

from end_to_end_shared import (RUN_LIMIT_S, Failure, Piece, escape_and_wait, escape_until_ended, expected_song, log,
                               trace_lines, wait_for_file, wait_for_frames_after, wait_for_position, wait_for_trace,
                               watch_until_picture)
from piece_timing import SAMPLE_RATE
from song_match import align, gaps, heard_at, heard_frames, song_frame_heard, start_lag
from virtual_desk import VirtualDesk

DEVICE_BUFFER = 1024  # frames the program asks SDL for per callback
COMPARED_AT_MOST = 60  # frames held against the sound heard, per run


def sound_desk(args, work):
    """The desk of a case that plays into a sound server: the one the
    arguments name."""
    return VirtualDesk(work, 1280, 720, sound=args.sound, pipewire_conf=args.pipewire_conf,
                       pipewire_recorder=args.pipewire_recorder)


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
