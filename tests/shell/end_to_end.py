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
  scale           full screen at the build's size on llvmpipe: past the fade
                  from black the picture is drawn smaller than the build's
                  size, and the size holds (neighbouring levels, six changes
                  at most, half a second of song apart at least); a frame
                  shown is the still of its moment at the size drawn,
                  stretched; Escape ends it, and --stats names the scales.
  exact           --exact: every frame at the build's size, the --stats line
                  says so.

The cases live beside this file by what they check: end_to_end_sound.py (the
sound and the clock), end_to_end_lifecycle.py (starting and ending),
end_to_end_picture.py (the picture), and end_to_end_shared.py what they share.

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
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the harness: the source tree stays as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from end_to_end_lifecycle import (case_closed_streams, case_core_profile, case_library_lines,  # noqa: E402
                                  case_no_audio, case_no_display, case_sanitizer, case_signals)
from end_to_end_picture import case_exact, case_scale, case_wayland  # noqa: E402
from end_to_end_shared import Failure, log  # noqa: E402
from end_to_end_sound import (case_disk, case_heard, case_pulse, case_sink_removed, case_sound_server,  # noqa: E402
                              case_stall, case_two_at_once)
from song_match import NoMatch  # noqa: E402
from virtual_desk import DeskFailure, pipewire_missing  # noqa: E402

SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these cases

CASES = {"disk": case_disk, "pulse": case_pulse, "heard": case_heard,
         "sound-server": case_sound_server, "no-audio": case_no_audio,
         "no-display": case_no_display, "sanitizer": case_sanitizer, "closed-streams": case_closed_streams,
         "signals": case_signals, "core-profile": case_core_profile, "library-lines": case_library_lines,
         "wayland": case_wayland, "stall": case_stall, "sink-removed": case_sink_removed,
         "two-at-once": case_two_at_once, "scale": case_scale, "exact": case_exact}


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
