"""The song as a sound server's monitor recorded it, held against the song
itself (tarnwick-wav's frames): where the recording starts in the song, and
where playback left a gap. A server that resamples on the way (PipeWire's
graph runs at 48,000 Hz) passes on no sample unchanged: there a stretch is the
song's where it correlates with it (`resampled=True`), not where it equals it.

    song = read_song(path)               # a WAV file tarnwick-wav wrote
    song = song_frames(wav_tool, work)   # or the song rendered now by a tarnwick-wav
    lag = align(recording, song)    # recording[i] == song[i - lag]
    frame = find(recording[i:i + n], song, near, span)   # or None; resampled=True for PipeWire
    for at, frames in gaps(recording, song, lag, start): ...
    for at, frames in dropouts(recording, song, lag, start): ...   # silence in the sound's place
"""

import os
import subprocess

import numpy as np

from piece_timing import SAMPLE_RATE
# A resampled stretch of the song correlates with it above this (both
# channels, normalised); one that holds a gap's edge or a dropout falls well
# below it.
RESAMPLED_LIKENESS = 0.98


def read_song(path):
    """The frames of the song as tarnwick-wav wrote it into `path`:
    (songFrames, 2) float32."""
    data = open(path, "rb").read()
    return np.frombuffer(data, np.float32, offset=data.index(b"data") + 8).reshape(-1, 2)


def song_frames(wav_tool, work):
    """The song's frames as the tarnwick-wav `wav_tool` renders them now
    (into `work`): (songFrames, 2) float32."""
    path = os.path.join(work, "song.wav")
    subprocess.run([wav_tool, path], check=True, capture_output=True, timeout=300)
    return read_song(path)


class NoMatch(Exception):
    pass


def _best_offset(heard, template):
    """Where in `heard` the template matches best, by normalised
    cross-correlation of the left channels."""
    heard = heard[:, 0].astype(np.float64)
    template = template[:, 0].astype(np.float64)
    length = len(template)
    if len(heard) < length:
        raise NoMatch("the recording is shorter than what it is aligned by")
    size = 1 << int(np.ceil(np.log2(len(heard) + length)))
    products = np.fft.irfft(np.fft.rfft(heard, size) * np.conj(np.fft.rfft(template, size)), size)
    sums = np.concatenate([[0.0], np.cumsum(heard * heard)])
    energy = sums[length:] - sums[:-length]  # of each window of the recording
    own = np.dot(template, template)
    # A near-silent window scores nothing: there the transform's rounding
    # alone would make the quotient large.
    score = np.where(energy > 1e-3 * own, products[:len(energy)] / np.sqrt(energy * own + 1e-30), 0.0)
    return int(np.argmax(score))


def align(recording, expected):
    """The lag d with recording[i] == expected[i - d]: where ten seconds of the
    song from its second second match the recording best (so a recording that
    began up to a second late still aligns)."""
    skip = SAMPLE_RATE
    return _best_offset(recording[:40 * SAMPLE_RATE], expected[skip:skip + 10 * SAMPLE_RATE]) - skip


def start_lag(recording, expected, resampled=False):
    """The lag with which the recording starts the song: where the first
    quarter of a second of the song from its second second on that the
    recording's first forty seconds hold sample for sample (or, resampled, by
    correlation) lies (a gap cannot move it, as it can move align's ten
    seconds)."""
    quarter = SAMPLE_RATE // 4
    for song_at in range(SAMPLE_RATE, 10 * SAMPLE_RATE, quarter):
        template = expected[song_at:song_at + quarter]
        at = _best_offset(recording[:40 * SAMPLE_RATE], template)
        if len(recording[at:at + quarter]) == quarter and _alike(recording[at:at + quarter], template, resampled):
            return at - song_at
    raise NoMatch("the song's first ten seconds are not in the recording")


def _alike(heard, partner, resampled):
    """The same sound: sample for sample, or resampled, by correlation."""
    if not resampled:
        return not (np.abs(partner - heard) > 1e-6).any()
    a, b = heard.astype(np.float64).ravel(), partner.astype(np.float64).ravel()
    return np.dot(a, b) >= RESAMPLED_LIKENESS * np.sqrt(np.dot(a, a) * np.dot(b, b))


def find(heard, expected, near, span, resampled=False):
    """The song frame where `heard` (a short stretch of a recording) is the
    song's, sample for sample (or, resampled, by correlation), searched within
    `span` frames of frame `near`; None where it is silent or not the song's
    (it holds a gap)."""
    if not heard.any():
        return None
    first = max(0, near - span)
    window = expected[first:near + span + len(heard)]
    if len(window) < len(heard):
        return None
    at = first + _best_offset(window, heard)
    partner = expected[at:at + len(heard)]
    return at if len(partner) == len(heard) and _alike(heard, partner, resampled) else None


def _equal(recording, expected, at, lag, length, resampled=False):
    heard = recording[at:at + length]
    partner = expected[at - lag:at - lag + len(heard)]
    return len(heard) == len(partner) and _alike(heard, partner, resampled)


# A resampled recording's best match may move by a frame or two without a gap.
RESAMPLED_WANDER = 2


def gaps(recording, expected, lag, start, resampled=False):
    """Walks the recording from recording frame `start` (aligned by `lag`) in
    tenths of a second: each tenth that is the song's at the lag so far moves
    on; one that is not is looked for in the song, and where it is the song's
    at another lag, the sound had a gap there (or skipped frames). Silent
    tenths, and tenths that hold a gap's edge, tell nothing. Returns (song
    frame where the sound went on, frames of the gap: negative where frames
    were skipped) per gap."""
    found = []
    tenth = SAMPLE_RATE // 10
    at = max(start, lag)
    lost = 0  # tenths in a row not found: after a second of them, the search widens
    while at + tenth <= len(recording):
        block = recording[at:at + tenth]
        if block.any() and not _equal(recording, expected, at, lag, tenth, resampled):
            song_at = find(block, expected, at - lag, (20 if lost >= 10 else 2) * SAMPLE_RATE, resampled)
            if song_at is None:
                lost += 1
            else:
                if not (resampled and abs(at - song_at - lag) <= RESAMPLED_WANDER):
                    found.append((song_at, at - song_at - lag))
                lag, lost = at - song_at, 0
        at += tenth
    return found


def _silent_runs(frames, shortest):
    """(first frame, length) of each run of at least `shortest` frames that are all zero."""
    silent = np.concatenate([[0], (~(frames != 0).any(axis=1)).astype(np.int8), [0]])
    edges = np.diff(silent)
    return [(int(a), int(b - a)) for a, b in zip(np.flatnonzero(edges == 1), np.flatnonzero(edges == -1))
            if b - a >= shortest]


def dropouts(recording, expected, lag, start, shortest=SAMPLE_RATE // 500):
    """Silence in the sound's place: each run of at least `shortest` frames of
    digital silence in the recording, from recording frame `start` to its last
    sound, where the song (aligned by `lag`, give or take two seconds for the
    gaps between) holds no silence half as long. Playback went on in time
    around it, so gaps() cannot see it. Returns (song frame, frames) per run."""
    sounding = np.flatnonzero((recording != 0).any(axis=1))
    if sounding.size == 0:
        return []
    first = max(start, lag, 0)
    found = []
    for at, length in _silent_runs(recording[first:sounding[-1] + 1], shortest):
        song_at = first + at - lag
        near = expected[max(0, song_at - 2 * SAMPLE_RATE):song_at + 2 * SAMPLE_RATE]
        if not _silent_runs(near, max(1, length // 2)):
            found.append((song_at, length))
    return found


# What a recorder heard when: its lines (monitor-recorder's, or the PipeWire
# desk's), and the song frame a recording frame is.

def heard_frames(times):
    """From the recorder's lines (moment, frames recorded, latency in us): the
    moments, the recording's frame heard at each (frames + latency x rate),
    and the one that had reached the monitor (frames alone)."""
    lines = np.loadtxt(times, ndmin=2)
    moments, recorded, latency = lines[:, 0], lines[:, 1], lines[:, 2]
    return moments, recorded + latency * SAMPLE_RATE / 1e6, recorded


def heard_at(moments, heard, when):
    """The recording's frame heard at `when`, from the recorder's lines within
    a quarter of a second of it: the median of each line's frame carried to
    that moment at the sample rate (each line is a little early or late)."""
    near = np.abs(moments - when) < 0.25
    if near.sum() < 10:
        return None
    carried = heard[near] + (when - moments[near]) * SAMPLE_RATE
    return int(round(np.median(carried)))


def song_frame_heard(recording, expected, frame, near, resampled=False):
    """The song frame that recording frame `frame` is: 50 ms of the recording
    from there (or, where that holds a gap, up to there) found in the song
    within fifteen seconds of `near`, sample for sample (or, resampled, by
    correlation); None in silence."""
    length = SAMPLE_RATE // 20
    found = find(recording[frame:frame + length], expected, near, 15 * SAMPLE_RATE, resampled)
    if found is not None:
        return found
    found = find(recording[max(0, frame - length):frame], expected, near, 15 * SAMPLE_RATE, resampled)
    return None if found is None else found + length
