#!/usr/bin/python3
"""Start-up, memory and frame figures of a full-screen program under Xvfb
(or, with --wayland, on a Weston compositor shown on Xvfb, the program given
only WAYLAND_DISPLAY).

Runs the program RUNS times (default 3) on a fresh virtual display, playing
through the sound server's stream into a PulseAudio null sink, each time for SECONDS (default 40) before
Escape, and prints per run and as medians: the time from process start to the
first frame shown, the peak resident memory, and the --stats line.

  startup_benchmark.py PROGRAM [--runs N] [--seconds S] [--wayland]

The first run may include the driver's first compile of the scene shader,
which Mesa then keeps in its shader cache; the medians leave it aside when
there are three runs or more.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the harness: the source tree stays as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from virtual_desk import VirtualDesk, WaylandDesk  # noqa: E402


def one_run(program, seconds, work, desk_kind=VirtualDesk):
    with desk_kind(work, 1280, 720, sound=True) as desk, open(os.path.join(work, "stdout.txt"), "w+") as out:
        process = desk.spawn([program, "--stats"], env=desk.program_env(),
                             stdout=out, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        subprocess.run(["xdotool", "key", "Escape"], env=dict(os.environ, DISPLAY=desk.display), check=True,
                       timeout=60)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)  # reaped here, for its resource usage
        out.seek(0)
        stats = out.read().strip()
    first = re.search(r"the first shown ([0-9.]+) s after start", stats)
    return {
        "exit": os.waitstatus_to_exitcode(status),
        "first_frame_s": float(first[1]) if first else float("nan"),
        "peak_rss_mib": usage.ru_maxrss / 1024,
        "stats": stats,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--wayland", action="store_true", help="on Weston's X11 backend, WAYLAND_DISPLAY only")
    args = parser.parse_args()
    runs = []
    for i in range(args.runs):
        with tempfile.TemporaryDirectory(prefix="tarnwick-bench-") as work:
            run = one_run(args.program, args.seconds, work, WaylandDesk if args.wayland else VirtualDesk)
        runs.append(run)
        print(f"run {i + 1}: exit {run['exit']}, first frame {run['first_frame_s']:.2f} s, "
              f"peak RSS {run['peak_rss_mib']:.1f} MiB\n  {run['stats']}", flush=True)
    counted = runs[1:] if len(runs) >= 3 else runs
    print(f"median of {len(counted)}: first frame shown {statistics.median(r['first_frame_s'] for r in counted):.2f} s "
          f"after start, peak RSS {statistics.median(r['peak_rss_mib'] for r in counted):.1f} MiB")
    return 0 if all(r["exit"] == 0 for r in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
