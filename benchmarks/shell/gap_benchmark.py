#!/usr/bin/python3
"""Gaps in the sound of a whole run of a full-screen program on a loaded machine.

Plays the whole song into a PulseAudio null sink of a virtual desk while BUSY
shell loops (default 4) and a loop of compiler runs keep the processors busy,
records the sink's monitor, and walks the recording against the song (as
tarnwick-wav renders it) sample for sample: every place where playback left a
gap, with its song time and length, and every dropout (silence in the sound's
place, the song going on in time around it). It reports what it saw and
asserts nothing: the machine's other work changes the figures from run to run.

  gap_benchmark.py PROGRAM --wav-tool PATH [--busy N] [--no-compiler] [--env NAME=VALUE]...
                   [--sound pipewire --pipewire-recorder PATH [--pipewire-conf TEXT]]

--sound pipewire plays into PipeWire's desk instead (pipewire-pulse serving
the program, its graph at 48,000 Hz): the monitor is recorded through
PipeWire's own client (the tests' pipewire-monitor-recorder), since its
PulseAudio service drops frames of a recording on a loaded machine, and
matched to the song by correlation.

A whole run takes the song's 136 seconds and a little more.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.dont_write_bytecode = True  # no __pycache__ beside the harness: the source tree stays as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from song_match import SAMPLE_RATE, dropouts, gaps, song_frames, start_lag  # noqa: E402
from virtual_desk import VirtualDesk  # noqa: E402

# A translation unit that keeps a compiler busy for seconds.
COMPILED = """#include <regex>
#include <map>
#include <string>
#include <iostream>
int main() {
    std::map<std::string, std::regex> table{{"a", std::regex("a+b*")}, {"b", std::regex("(x|y)+z")}};
    for (auto& [k, v] : table) std::cout << k << std::regex_match("aab", v) << "\\n";
}
"""


def run(args, work):
    recorded = os.path.join(work, "recorded.raw")
    resampled = args.sound == "pipewire"
    with VirtualDesk(work, 1280, 720, sound=args.sound, pipewire_conf=args.pipewire_conf,
                     pipewire_recorder=args.pipewire_recorder) as desk:
        desk.record_monitor(recorded)
        for _ in range(args.busy):
            desk.spawn(["sh", "-c", "while :; do :; done"])
        if args.compiler:
            source = os.path.join(work, "busy.cpp")
            with open(source, "w") as file:
                file.write(COMPILED)
            desk.spawn(["sh", "-c", f'while :; do g++ -O2 -c "{source}" -o /dev/null; done'])
        extra = dict(setting.split("=", 1) for setting in args.env)
        with desk.log("stdout.txt") as out, desk.log("stderr.txt") as err:
            start = time.monotonic()
            piece = desk.spawn([args.program, "--stats"], env=desk.program_env(**extra), stdout=out, stderr=err)
        try:
            code = piece.wait(136 + 180)
        except subprocess.TimeoutExpired:  # a song stretched by its gaps: what was recorded tells how
            code = "none (stopped, still playing)"
            desk.stop(piece)
        seconds = time.monotonic() - start
        load = os.getloadavg()[0]
        time.sleep(1)
    stats = open(os.path.join(work, "stdout.txt")).read().strip()
    recording = np.fromfile(recorded, np.float32)
    recording = recording[:recording.size // 2 * 2].reshape(-1, 2)
    expected = song_frames(args.wav_tool, work)
    lag = start_lag(recording, expected, resampled)
    # A stream's first two seconds may carry what the monitor rendered before
    # it rewound for it; from there on the walk is sample for sample.
    found = gaps(recording, expected, lag, lag + 2 * SAMPLE_RATE, resampled)
    silenced = dropouts(recording, expected, lag, lag + 2 * SAMPLE_RATE)
    last = int(np.flatnonzero(np.abs(recording).max(axis=1) > 0)[-1]) + 1
    print(f"exit {code} after {seconds:.1f} s, load average {load:.1f}; {stats}")
    print(f"recorded {len(recording) / SAMPLE_RATE:.1f} s, the song from {lag / SAMPLE_RATE:.2f} s, "
          f"sound to {last / SAMPLE_RATE:.1f} s")
    print(f"{len(found)} gaps" + "".join(f"\n  at {at / SAMPLE_RATE:.2f} s of the song: "
                                         f"{frames / SAMPLE_RATE * 1000:.1f} ms" for at, frames in found))
    print(f"{len(silenced)} dropouts, {sum(frames for _, frames in silenced) / SAMPLE_RATE * 1000:.0f} ms in all"
          + "".join(f"\n  at {at / SAMPLE_RATE:.2f} s of the song: {frames / SAMPLE_RATE * 1000:.1f} ms"
                    for at, frames in silenced[:20]) + ("\n  ..." if len(silenced) > 20 else ""))
    return len(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--wav-tool", required=True)
    parser.add_argument("--busy", type=int, default=4)
    parser.add_argument("--no-compiler", dest="compiler", action="store_false")
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program (e.g. SDL_AUDIODRIVER)")
    parser.add_argument("--sound", choices=("pulseaudio", "pipewire"), default="pulseaudio")
    parser.add_argument("--pipewire-conf", help="a fragment of PipeWire's configuration for its desk")
    parser.add_argument("--pipewire-recorder", help="pipewire-monitor-recorder (built with the tests), for --sound pipewire")
    args = parser.parse_args()
    if args.sound == "pipewire" and not args.pipewire_recorder:
        parser.error("--sound pipewire needs --pipewire-recorder (build/tests/shell/pipewire-monitor-recorder)")
    with tempfile.TemporaryDirectory(prefix="tarnwick-gaps-") as work:
        run(args, work)


if __name__ == "__main__":
    main()
