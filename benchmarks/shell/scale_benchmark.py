#!/usr/bin/python3
"""The drawing's scale of the full-screen programs: figures, no verdict.

For each program, full screen on a virtual display of its build's size
(Xvfb, Mesa's software rasteriser), playing into a PulseAudio null sink, it
runs RUNS times (default 3) adaptive and with --exact for SECONDS (default
30) each before Escape, and prints per run and as medians: frames a second,
the time from process start to the first frame shown, the scales drawn at
with the share of frames at each, and when the scale last changed (how soon
it settled), all from the --stats line.

  scale_benchmark.py PROGRAM... [--runs N] [--seconds S] [--wine] [--default-only]

--default-only runs each program once per run as it is, with no option but
--stats: for programs built before the scale (the figures before it).

With --wine the programs are the Windows ones (.exe), run under Wine (wine64)
in a throwaway prefix made first (a minute or so) on the same displays, the
sound going to ALSA's null device (which takes the song faster than real
time: the clock runs fast, so a run may end with the song).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the harness: the source tree stays as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from virtual_desk import VirtualDesk  # noqa: E402

SIZES = {"720": (1280, 720), "1080": (1920, 1080)}


class Wine:
    """A throwaway Wine prefix whose server and /tmp folder go with it."""

    def __init__(self, work):
        self.wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        self.server = os.path.join(os.path.dirname(self.wine), "wineserver")
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)
        with open(os.path.join(self.home, ".asoundrc"), "w") as asoundrc:
            asoundrc.write("pcm.!default { type null }\n")
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "TMPDIR")}
        self.env.update(WINEPREFIX=os.path.join(work, "prefix"), WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", XDG_CACHE_HOME=os.path.join(work, "cache"),
                        XDG_RUNTIME_DIR=runtime, HOME=self.home)

    def __enter__(self):
        subprocess.run([self.wine, "wineboot", "--init"], env=self.env, capture_output=True, check=True)
        subprocess.run([self.wine, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
                       env=self.env, capture_output=True, check=True)
        self.stop_server()
        return self

    def stop_server(self):
        subprocess.run([self.server, "-k"], env=self.env, capture_output=True)
        subprocess.run([self.server, "-w"], env=self.env, capture_output=True)

    def __exit__(self, *exc):
        self.stop_server()
        prefix = os.stat(self.env["WINEPREFIX"])
        name = f"server-{prefix.st_dev:x}-{prefix.st_ino:x}"
        for parent in [f"/tmp/.wine-{os.getuid()}"] + [os.path.join("/tmp", d) for d in os.listdir("/tmp")
                                                        if d.startswith("wine-")]:
            if os.path.isdir(os.path.join(parent, name)):
                shutil.rmtree(os.path.join(parent, name), ignore_errors=True)
                try:
                    os.rmdir(parent)
                except OSError:
                    pass


def one_run(program, args, seconds, work, wine=None):
    size = SIZES[re.search(r"(720|1080)", os.path.basename(program))[1]]
    with VirtualDesk(work, *size, sound=wine is None) as desk, open(os.path.join(work, "stdout.txt"), "w+") as out:
        if wine:
            env = dict(wine.env, DISPLAY=desk.display)
            process = desk.spawn([wine.wine, program, "--stats", *args], env=env, stdout=out,
                                 stderr=subprocess.DEVNULL)
        else:
            process = desk.spawn([program, "--stats", *args], env=desk.program_env(), stdout=out,
                                 stderr=subprocess.DEVNULL)
        start = time.monotonic()
        while process.poll() is None and time.monotonic() - start < seconds:
            time.sleep(0.5)
        while process.poll() is None:
            subprocess.run(["xdotool", "key", "Escape"], env=dict(os.environ, DISPLAY=desk.display), timeout=60)
            try:
                process.wait(3)
            except subprocess.TimeoutExpired:
                pass
        if wine:
            wine.stop_server()
        out.seek(0)
        stats = out.read().strip()
    fps = re.search(r"\(([0-9.]+) frames/s\)", stats)
    first = re.search(r"the first shown ([0-9.]+) s after start", stats)
    scales = re.search(r"drawn at scale (.*?) of frames", stats)
    settled = re.search(r"the last ([0-9.]+) s after start", stats)
    nan = float("nan")
    return {"fps": float(fps[1]) if fps else nan, "first": float(first[1]) if first else nan,
            "scales": scales[1] if scales else "?", "settled": float(settled[1]) if settled else None, "stats": stats}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--wine", action="store_true", help="the Windows programs under Wine")
    parser.add_argument("--default-only", action="store_true", help="no --exact run (programs without it)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tarnwick-scale-bench-") as top:
        wine = None
        if args.wine:
            wine = Wine(os.path.join(top, "wine")).__enter__()
        try:
            for program in args.programs:
                modes = [("default", [])] if args.default_only else [("adaptive", []), ("--exact", ["--exact"])]
                for mode, extra in modes:
                    runs = []
                    for i in range(args.runs):
                        work = tempfile.mkdtemp(dir=top)
                        run = one_run(os.path.abspath(program), extra, args.seconds, work, wine)
                        runs.append(run)
                        settled = "never changed" if run["settled"] is None else f"last change {run['settled']:.2f} s"
                        print(f"{os.path.basename(program)} {mode} run {i + 1}: {run['fps']:.2f} frames/s, first frame "
                              f"{run['first']:.2f} s, scale {run['scales']}, {settled}\n  {run['stats']}", flush=True)
                    # The first run may include the driver's first compile of the shader.
                    counted = runs[1:] if len(runs) >= 3 else runs
                    changed = [r["settled"] for r in counted if r["settled"] is not None]
                    settled = (f"the scale's last change {statistics.median(changed):.2f} s after start in "
                               f"{len(changed)} of them" if changed else "the scale never changed")
                    print(f"{os.path.basename(program)} {mode}, median of {len(counted)}: "
                          f"{statistics.median(r['fps'] for r in counted):.2f} frames/s, first frame "
                          f"{statistics.median(r['first'] for r in counted):.2f} s after start; {settled}", flush=True)
        finally:
            if wine:
                wine.__exit__(None, None, None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
