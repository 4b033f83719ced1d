"""The virtual desk that the full-screen programs run on in tests and
benchmarks: an X display (Xvfb) and, where asked, a PulseAudio daemon with a
44,100 Hz float32 stereo null sink, each on a display number or a socket of its
own. Every process the desk starts, and every one started through it, is ended
when the desk closes, on every path: a step that fails, a start-up of the desk
itself that fails half way, and (through the kernel's parent-death signal) the
caller being killed.

    with VirtualDesk(work, 1280, 720, sound=True) as desk:
        piece = desk.spawn([program, "--stats"], env=desk.program_env(SDL_AUDIODRIVER="pulseaudio"))
        ...                       # desk.display is ":N"; desk.stop(process) ends one early
        desk.record_monitor(path) # what the null sink plays

WaylandDesk (below) is the same with a Weston compositor on the display.
"""

import ctypes
import os
import signal
import socket
import subprocess
import time

PR_SET_PDEATHSIG = 1


class DeskFailure(Exception):
    pass


def _die_with_parent():
    """In the child before exec: the kernel kills it if the caller dies first."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def stop(process):
    """Ends a process and waits for it: SIGTERM, then SIGKILL after ten seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class VirtualDesk:
    def __init__(self, work, width, height, sound=False, sound_server=("pulseaudio",)):
        self.work = work
        self.width, self.height = width, height
        self.sound = sound
        self.sound_server = list(sound_server)
        self.display = None
        self.pulse_env = {}
        self.processes = []  # in the order started; stopped in reverse

    def __enter__(self):
        try:
            self._start_xvfb()
            if self.sound:
                self._start_pulseaudio()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        while self.processes:
            stop(self.processes.pop())

    def spawn(self, args, **popen_args):
        """Starts a process that the desk ends when it closes."""
        process = subprocess.Popen(args, preexec_fn=_die_with_parent, **popen_args)
        self.processes.append(process)
        return process

    def stop(self, process):
        stop(process)
        if process in self.processes:
            self.processes.remove(process)

    def log(self, name):
        """A log file of the work folder, for a child's output (close it once spawned)."""
        return open(os.path.join(self.work, name), "w")

    def record_monitor(self, path):
        """Records what the null sink plays, from its monitor, into `path`
        (raw float32 stereo at 44,100 Hz) until the desk closes; after a
        second, by when the recording runs."""
        with self.log("parec.log") as parec_log:
            self.spawn(["parec", "-d", "piece.monitor", "--format=float32le", "--rate=44100", "--channels=2",
                        "--raw", path], env=self.program_env(), stderr=parec_log)
        time.sleep(1)

    def program_env(self, **extra):
        """The caller's environment pointed at this desk alone: its display, its
        sound server where there is one, no Wayland, no audio driver chosen."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER")}
        env["DISPLAY"] = self.display
        env.update(self.pulse_env)
        env.update(extra)
        return env

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            with self.log("xvfb.log") as log:
                self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
                            "-nolisten", "tcp", "-noreset"],
                           pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log)
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()  # empty when Xvfb ended without a display
        if not number:
            raise DeskFailure("Xvfb did not start (see xvfb.log)")
        self.display = ":" + number

    def _start_pulseaudio(self):
        runtime = os.path.join(self.work, "pulse")
        os.makedirs(runtime, exist_ok=True)
        socket = os.path.join(runtime, "native")
        self.pulse_env = {"XDG_RUNTIME_DIR": runtime, "HOME": runtime, "PULSE_SERVER": "unix:" + socket}
        env = dict(os.environ, **self.pulse_env)
        with self.log("pulseaudio.log") as log:
            daemon = self.spawn(
                [*self.sound_server, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--system=false", "--log-target=stderr",
                 f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket}",
                 "--load=module-null-sink sink_name=piece format=float32le rate=44100 channels=2"],
                env=env, stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.monotonic() + 20
        while subprocess.run(["pactl", "list", "short", "sinks"], env=env, capture_output=True,
                             timeout=20).returncode != 0:
            if daemon.poll() is not None or time.monotonic() > deadline:
                raise DeskFailure("PulseAudio did not start (see pulseaudio.log)")
            time.sleep(0.2)


class WaylandDesk(VirtualDesk):
    """A Wayland desk: a Weston compositor on a socket and a runtime folder of
    its own. With the X11 backend (the default) Weston shows its output as a
    window over the whole of a private Xvfb display, which gives it a seat:
    keys that xdotool sends to that display reach the focused Wayland client,
    and the display's root window is a screenshot of the output. The headless
    backend (`backend="headless"`) needs no X display and offers no seat.

        with WaylandDesk(work, 640, 360) as desk:
            piece = desk.spawn([program], env=desk.program_env())   # WAYLAND_DISPLAY only
            ...                     # desk.display is the X display under Weston (None when headless)
            desk.stop(desk.compositor)   # the compositor goes away
    """

    def __init__(self, work, width, height, backend="x11", **desk_args):
        super().__init__(work, width, height, **desk_args)
        self.backend = backend
        self.runtime = os.path.join(work, "wayland")
        self.socket_name = "tarnwick-desk"
        self.compositor = None

    def _start_xvfb(self):
        """The desk's display: the X display under Weston's X11 backend, then Weston."""
        if self.backend == "x11":
            super()._start_xvfb()
        self._start_weston()

    def program_env(self, **extra):
        """The caller's environment pointed at this desk's compositor alone: no
        X display (pass DISPLAY=desk.display to offer both), its sound server
        where there is one, no audio driver chosen."""
        env = super().program_env()
        del env["DISPLAY"]
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket_name)
        env.update(extra)
        return env

    def _start_weston(self):
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = self.runtime
        if self.display:
            env["DISPLAY"] = self.display
        with self.log("weston.log") as log:
            self.compositor = self.spawn(
                ["weston", f"--backend={self.backend}-backend.so", f"--socket={self.socket_name}",
                 f"--width={self.width}", f"--height={self.height}", "--idle-time=0", "--no-config"],
                env=env, stdout=log, stderr=subprocess.STDOUT)
        # The socket is bound once the compositor is set up; its shell
        # (desktop-shell) follows within moments.
        path = os.path.join(self.runtime, self.socket_name)
        deadline = time.monotonic() + 30
        while True:
            if self.compositor.poll() is not None or time.monotonic() > deadline:
                raise DeskFailure("Weston did not start (see weston.log)")
            try:
                with socket.socket(socket.AF_UNIX) as probe:
                    probe.connect(path)
                break
            except OSError:
                time.sleep(0.2)
