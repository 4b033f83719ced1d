#!/usr/bin/python3
"""The virtual desk leaves nothing running: not when its sound server cannot
start after its display did, not when a step inside it fails (also the
Wayland desk, with Weston's own clients, on either backend), not when the
process that opened it is killed. PipeWire's desk (where PipeWire is
installed) serves its null sink on its own socket and leaves neither a process
nor a file of its servers outside its work folder: not when it closes, not
when one of its programs fails to start (which is named, with its line), not
when its caller is killed; runs where logind keeps no sessions; and
records its sink through pipewire-monitor-recorder, with moments that run
straight at the sample rate.

  virtual_desk_test.py [PIPEWIRE_RECORDER]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

sys.dont_write_bytecode = True  # no __pycache__ beside the harness: the source tree stays as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from piece_timing import SAMPLE_RATE  # noqa: E402
from virtual_desk import PIPEWIRE_PROGRAMS, DeskFailure, VirtualDesk, WaylandDesk, pipewire_missing  # noqa: E402

PIPEWIRE_RECORDER = sys.argv.pop(1) if len(sys.argv) > 1 else None


def gone(pid):
    """The process has ended (a zombie that nobody reaps counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):  # reaped before, or while, its stat was read
        return True


def wait_gone(pid, seconds=20):
    deadline = time.monotonic() + seconds
    while not gone(pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    return gone(pid)


def killed_caller(work, sound=""):
    """The ids of the processes of a desk (`sound` its sound server, and a
    sleep spawned through it) whose caller was killed while it was open."""
    harness = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness")
    caller = subprocess.Popen(
        [sys.executable, "-B", "-c",
         "import sys, time; sys.path.insert(0, sys.argv[1]); from virtual_desk import VirtualDesk\n"
         "with VirtualDesk(sys.argv[2], 320, 180, sound=sys.argv[3] or False) as desk:\n"
         "    desk.spawn(['sleep', '60'])\n"
         "    print(*(p.pid for p in desk.processes), flush=True); time.sleep(60)",
         harness, work, sound], stdout=subprocess.PIPE, text=True)
    try:
        return [int(p) for p in caller.stdout.readline().split()]
    finally:
        caller.kill()
        caller.wait()
        caller.stdout.close()


class RecordingDesk(VirtualDesk):
    """Remembers every process it started, also those already stopped."""

    def spawn(self, args, **popen_args):
        process = super().spawn(args, **popen_args)
        self.started = getattr(self, "started", []) + [process]
        return process


class RecordingWaylandDesk(WaylandDesk, RecordingDesk):
    pass


def children(pid):
    """The processes whose parent is pid (Weston's own clients: its shell, its keyboard)."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return found


class VirtualDeskTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tarnwick-desk-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def test_a_sound_server_that_cannot_start_leaves_no_display_behind(self):
        desk = RecordingDesk(self.work, 320, 180, sound=True, sound_server=["false"])
        with self.assertRaises(DeskFailure):
            with desk:
                self.fail("the desk opened without its sound server")
        self.assertIsNotNone(desk.display, "Xvfb had not started: the case shows nothing")
        xvfb, sound_server = desk.started
        self.assertTrue(wait_gone(xvfb.pid), "Xvfb still runs")
        self.assertFalse(os.path.exists(f"/tmp/.X11-unix/X{desk.display[1:]}"), "the display's socket is left")
        self.assertIsNotNone(sound_server.returncode)

    def test_a_failed_step_ends_the_display_and_what_runs_on_it(self):
        desk = RecordingDesk(self.work, 320, 180)
        with self.assertRaises(RuntimeError):
            with desk:
                desk.spawn(["sleep", "60"])
                raise RuntimeError("a step failed")
        self.assertEqual(len(desk.started), 2)
        for process in desk.started:
            self.assertTrue(wait_gone(process.pid), f"{process.args[0]} still runs")

    def test_a_failed_step_ends_the_wayland_desk_on_either_backend(self):
        for backend, started in (("x11", ["Xvfb", "weston"]), ("headless", ["weston"])):
            with self.subTest(backend=backend):
                work = os.path.join(self.work, backend)
                os.makedirs(work)
                desk = RecordingWaylandDesk(work, 320, 180, backend=backend)
                with self.assertRaises(RuntimeError):
                    with desk:
                        deadline = time.monotonic() + 10
                        while not children(desk.compositor.pid) and time.monotonic() < deadline:
                            time.sleep(0.1)
                        clients = children(desk.compositor.pid)
                        self.assertTrue(clients, "Weston started none of its own clients")
                        raise RuntimeError("a step failed")
                self.assertEqual([process.args[0] for process in desk.started], started)
                for pid in [process.pid for process in desk.started] + clients:
                    self.assertTrue(wait_gone(pid), f"process {pid} still runs")

    def test_a_killed_caller_takes_the_desk_with_it(self):
        pids = killed_caller(self.work)
        self.assertEqual(len(pids), 2, "the caller opened no desk")
        for pid in pids:
            self.assertTrue(wait_gone(pid), f"process {pid} outlived its caller")


def servers_files():
    """What PipeWire, WirePlumber, pipewire-pulse or the bus could leave
    outside a desk's work folder: the entries named after them in the shared
    temporary folders and in the home folder's places for configuration,
    state, data and caches (other tests may write there at the same time)."""
    home = os.path.expanduser("~")
    found = set()
    for folder in ("/tmp", "/var/tmp", "/dev/shm", home, *(os.path.join(home, place) for place in
                                                           (".config", ".local/state", ".local/share", ".cache"))):
        if os.path.isdir(folder):
            found |= {os.path.join(folder, name) for name in os.listdir(folder)
                      if any(word in name for word in ("pipewire", "pulse", "wireplumber", "dbus"))}
    return found


@unittest.skipIf(pipewire_missing(), "PipeWire is not installed")
class PipeWireDeskTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tarnwick-desk-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.before = servers_files()

    def assert_all_ended(self, desk):
        for process in desk.started:
            self.assertTrue(wait_gone(process.pid), f"{process.args[0]} still runs")
        self.assertEqual(servers_files() - self.before, set(), "files left outside the work folder")

    def test_the_null_sink_serves_on_the_desks_own_socket_and_everything_ends(self):
        with RecordingDesk(self.work, 320, 180, sound="pipewire") as desk:
            env = desk.program_env()
            self.assertTrue(env["PULSE_SERVER"].startswith("unix:" + self.work))
            info = subprocess.run(["pactl", "info"], env=env, capture_output=True, text=True, timeout=20).stdout
            self.assertIn("on PipeWire", info)
            self.assertIn("Default Sink: piece", info)
            sinks = subprocess.run(["pactl", "list", "short", "sinks"], env=env, capture_output=True, text=True,
                                   timeout=20).stdout
            self.assertIn(f"float32le 2ch {SAMPLE_RATE}Hz", sinks)
            self.assertEqual([os.path.basename(p.args[0]) for p in desk.started[1:]], list(PIPEWIRE_PROGRAMS))
            self.assertIs(desk.server, desk.started[-1])
        self.assert_all_ended(desk)

    def opened_with_stand_in(self, program, script):
        """Opens PipeWire's desk with `program` replaced by a shell script;
        returns the desk and the failure it raised."""
        fake = os.path.join(self.work, "bin")
        os.makedirs(fake)
        with open(os.path.join(fake, program), "w") as stand_in:
            stand_in.write("#!/bin/sh\n" + script)
        os.chmod(os.path.join(fake, program), 0o755)
        desk = RecordingDesk(self.work, 320, 180, sound="pipewire")
        path = os.environ["PATH"]
        os.environ["PATH"] = fake + os.pathsep + path
        try:
            with self.assertRaises(DeskFailure) as failure:
                with desk:
                    self.fail(f"the desk opened without {program}")
        finally:
            os.environ["PATH"] = path
        return desk, failure.exception

    def test_a_program_that_cannot_start_ends_those_started_before_it(self):
        # pipewire-pulse, the last to start, fails: the bus, PipeWire and
        # WirePlumber already run.
        desk, _ = self.opened_with_stand_in("pipewire-pulse", "exit 1\n")
        self.assertEqual(len(desk.started), 1 + len(PIPEWIRE_PROGRAMS))
        self.assert_all_ended(desk)

    def test_a_session_manager_that_ends_is_named_with_its_line(self):
        desk, failure = self.opened_with_stand_in(
            "wireplumber", "echo 'failed to start systemd logind monitor: -2' >&2\nexit 70\n")
        self.assertIn("wireplumber ended with status 70: failed to start systemd logind monitor: -2", str(failure))
        self.assert_all_ended(desk)

    @unittest.skipUnless(os.path.isdir("/run/systemd") and subprocess.run(
        ["unshare", "--mount", "true"], capture_output=True).returncode == 0,
        "no logind sessions to hide here (or no mount namespace to hide them in)")
    def test_the_desk_runs_where_logind_keeps_no_sessions(self):
        # As in a container or a chroot, where systemd does not run: /run/systemd
        # empty, in a mount namespace of the desk's caller.
        harness = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness")
        opened = subprocess.run(
            ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs none /run/systemd && exec "$0" "$@"',
             sys.executable, "-B", "-c",
             "import subprocess, sys; sys.path.insert(0, sys.argv[1]); from virtual_desk import VirtualDesk\n"
             "with VirtualDesk(sys.argv[2], 320, 180, sound='pipewire') as desk:\n"
             "    print(subprocess.run(['pactl', 'info'], env=desk.program_env(), capture_output=True,\n"
             "                         text=True, timeout=20).stdout)",
             harness, self.work], capture_output=True, text=True, timeout=120)
        self.assertIn("Default Sink: piece", opened.stdout, opened.stderr)

    @unittest.skipUnless(PIPEWIRE_RECORDER, "no pipewire-monitor-recorder given")
    def test_the_monitor_recorded_with_the_graphs_moments(self):
        # A tone played into the sink comes back from its monitor, and the
        # recorder's moments (its cycles' starts) run on with their frames at
        # the sample rate, as a recorder's own reading times do not.
        tone = np.sin(2 * np.pi * 441 * np.arange(3 * SAMPLE_RATE) / SAMPLE_RATE).astype(np.float32)
        played = os.path.join(self.work, "tone.raw")
        np.repeat(tone[:, None], 2, axis=1).tofile(played)
        recorded, times = os.path.join(self.work, "heard.raw"), os.path.join(self.work, "heard.txt")
        with RecordingDesk(self.work, 320, 180, sound="pipewire", pipewire_recorder=PIPEWIRE_RECORDER) as desk:
            recorder = desk.record_pipewire_monitor(recorded, times)
            subprocess.run(["pacat", "--raw", "--format=float32le", f"--rate={SAMPLE_RATE}", "--channels=2",
                            "-d", "piece", played], env=desk.program_env(), check=True, timeout=30)
            time.sleep(0.5)
            desk.stop(recorder)
            with open(os.path.join(self.work, "recorder-piece.log")) as log:
                self.assertEqual(recorder.returncode, 0, log.read())
        self.assert_all_ended(desk)
        recording = np.fromfile(recorded, np.float32).reshape(-1, 2)
        loud = np.flatnonzero(np.abs(recording[:, 0]) > 0.5)
        self.assertGreater(len(loud), SAMPLE_RATE, "the tone is not in the recording")
        middle = recording[loud[0] + SAMPLE_RATE:loud[0] + 2 * SAMPLE_RATE, 0].astype(np.float64)
        best = max(np.dot(middle, tone[i:i + SAMPLE_RATE]) for i in range(SAMPLE_RATE // 441))
        self.assertGreater(best, 0.98 * np.dot(middle, middle))
        # From one cycle to the next the moment moves on by the cycle's frames
        # at the sample rate, within a frame; but where the cycle's length
        # changes (the graph takes a larger quantum while pacat's stream,
        # which asks for a longer latency, plays), and at the first cycle,
        # whose frames the resampler on the way holds back in part.
        lines = np.loadtxt(times, ndmin=2)
        moments, frames = lines[:, 0], -lines[:, 2] * SAMPLE_RATE / 1e6
        heard = lines[:, 1] - frames
        self.assertEqual(int(lines[-1, 1]), len(recording))
        self.assertTrue((np.diff(moments) > 0).all() and (np.diff(heard) > 0).all())
        straying = np.abs(np.diff(moments) - np.diff(heard) / SAMPLE_RATE)
        length_changed = np.abs(frames[1:-1] - frames[:-2]) > 2
        self.assertLess(straying[1:][~length_changed].max(), 1 / SAMPLE_RATE, "the moments stray from the sample rate")
        self.assertLessEqual(length_changed.sum(), 3)  # the first cycle, pacat's stream coming and going
        # A file it cannot write: one line, and no recording.
        failed = subprocess.run([PIPEWIRE_RECORDER, "piece", os.path.join(self.work, "none", "x.raw")],
                                capture_output=True, text=True, timeout=20)
        self.assertEqual((failed.returncode, len(failed.stderr.splitlines())), (1, 1), failed.stderr)

    def test_a_killed_caller_takes_pipewire_with_it(self):
        pids = killed_caller(self.work, "pipewire")
        self.assertEqual(len(pids), 2 + len(PIPEWIRE_PROGRAMS), "the caller opened no PipeWire desk")
        for pid in pids:
            self.assertTrue(wait_gone(pid), f"process {pid} outlived its caller")


if __name__ == "__main__":
    unittest.main()
