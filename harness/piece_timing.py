"""The piece's own timing, read from timing/timing.h, its one source: the
sample rate and the song's length in frames.

    from piece_timing import SAMPLE_RATE, SONG_FRAMES
"""

import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "timing", "timing.h")


def _constant(name):
    with open(_HEADER) as header:
        found = re.search(rf"constexpr std::uint32_t {name} = (\d+);", header.read())
    if not found:
        raise RuntimeError(f"{_HEADER} defines no {name}")
    return int(found[1])


SAMPLE_RATE = _constant("sampleRate")
SONG_FRAMES = _constant("songFrames")
