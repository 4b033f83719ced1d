"""The virtual desk that the full-screen programs run on in tests and
benchmarks: an X display (Xvfb) and, where asked, a sound server with a
44,100 Hz float32 stereo null sink named piece, each on a display number or a
socket of its own: a PulseAudio daemon (sound=True or "pulseaudio"), or
(sound="pipewire") PipeWire with WirePlumber and pipewire-pulse on a session
bus of their own, serving the same client library. Every process the desk
starts, and every one started through it, is ended when the desk closes, on
every path: a step that fails, a start-up of the desk itself that fails half
way, and (through the kernel's parent-death signal) the caller being killed.

    with VirtualDesk(work, 1280, 720, sound=True) as desk:
        piece = desk.spawn([program, "--stats"], env=desk.program_env(SDL_AUDIODRIVER="pulseaudio"))
        ...                       # desk.display is ":N"; desk.stop(process) ends one early
        desk.record_monitor(path) # what the null sink plays (PipeWire's desk: pipewire_recorder= given)
        desk.stop(desk.server)    # the sound server the programs talk to goes away
        module = desk.add_sink("spare")  # another null sink, named spare;
        desk.remove_sink(module)         # and a sink removed (the piece's is desk.sink_module)

PipeWire's desk reads the packages' default configuration alone (copied into
the work folder, with the fragment `pipewire_conf` where one is given), never
the user's or the system's, and everything it writes (sockets, state, the
library's cookie) stays in the work folder. `pipewire_missing()` names the
programs it needs that are not installed. It records a sink's monitor through
`pipewire_recorder` (the tests' pipewire-monitor-recorder), a client of
PipeWire's own: its PulseAudio service drops frames of a recording on a
loaded machine, and the moments the graph stamps its cycles with are the
ones the sound was heard at.

WaylandDesk (below) is the same with a Weston compositor on the display.
"""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import time

from piece_timing import SAMPLE_RATE

PR_SET_PDEATHSIG = 1
PIPEWIRE_PROGRAMS = ("dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse")
PIPEWIRE_DEFAULTS = "/usr/share/pipewire"  # the packages' own configuration
WIREPLUMBER_DEFAULTS = "/usr/share/wireplumber"
NULL_SINK = f"sink_name={{}} format=float32le rate={SAMPLE_RATE} channels=2"


class DeskFailure(Exception):
    pass


def pipewire_missing():
    """The programs PipeWire's desk needs that are not installed (none: it can open)."""
    return [name for name in PIPEWIRE_PROGRAMS if shutil.which(name) is None]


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
    def __init__(self, work, width, height, sound=False, sound_server=("pulseaudio",), pipewire_conf=None,
                 pipewire_recorder=None):
        self.work = work
        self.width, self.height = width, height
        self.sound = sound
        self.sound_server = list(sound_server)
        self.pipewire_conf = pipewire_conf
        self.pipewire_recorder = pipewire_recorder
        self.display = None
        self.server = None  # the process the programs' sound goes to
        self.sink_module = None  # the number of the module that made the piece's null sink
        self.pulse_env = {}
        self.processes = []  # in the order started; stopped in reverse

    def __enter__(self):
        try:
            self._start_xvfb()
            if self.sound == "pipewire":
                self._start_pipewire()
            elif self.sound:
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
        if self.sound == "pipewire":
            self.record_pipewire_monitor(path)
        else:
            with self.log("parec.log") as parec_log:
                self.spawn(["parec", "-d", "piece.monitor", "--format=float32le", f"--rate={SAMPLE_RATE}",
                            "--channels=2", "--raw", path], env=self.program_env(), stderr=parec_log)
        time.sleep(1)

    def record_pipewire_monitor(self, path, times=None, target="piece"):
        """PipeWire's desk: records what the null sink `target` plays into
        `path`, as record_monitor does, through pipewire_recorder; with
        `times`, the moment each frame was heard there (monitor-recorder's
        lines). Returns the recorder."""
        if not self.pipewire_recorder:
            raise DeskFailure("PipeWire's desk records through pipewire-monitor-recorder, and none was given")
        with self.log(f"recorder-{target}.log") as log:
            return self.spawn([self.pipewire_recorder, target, path, *([times] if times else [])],
                              env=self.pipewire_env, stdout=subprocess.DEVNULL, stderr=log)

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
                 "--load=module-null-sink " + NULL_SINK.format("piece")],
                env=env, stdout=subprocess.DEVNULL, stderr=log)
        self.server = daemon
        self._wait_for(lambda: subprocess.run(["pactl", "list", "short", "sinks"], env=env, capture_output=True,
                                              timeout=20).returncode == 0, [daemon], "PulseAudio")
        modules = subprocess.run(["pactl", "list", "short", "modules"], env=env, capture_output=True, text=True,
                                 timeout=20).stdout
        self.sink_module = next(line.split()[0] for line in modules.splitlines() if "sink_name=piece" in line)

    def _start_pipewire(self):
        root = os.path.join(self.work, "pipewire")
        folders = {name: os.path.join(root, name) for name in ("runtime", "home", "config", "state", "cache", "data")}
        for folder in folders.values():
            os.makedirs(folder, mode=0o700, exist_ok=True)
        # PIPEWIRE_CONFIG_DIR is the one folder PipeWire then reads: the
        # packages' defaults copied there, and the caller's fragment beside them.
        config = os.path.join(folders["config"], "pipewire")
        shutil.copytree(PIPEWIRE_DEFAULTS, config, dirs_exist_ok=True)
        if self.pipewire_conf:
            os.makedirs(os.path.join(config, "pipewire.conf.d"), exist_ok=True)
            with open(os.path.join(config, "pipewire.conf.d", "desk.conf"), "w") as fragment:
                fragment.write(self.pipewire_conf)
        # The bus activates no service, so it starts nothing the desk would not end.
        bus_conf = os.path.join(root, "bus.conf")
        with open(bus_conf, "w") as file:
            file.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                       ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                       "<busconfig><type>session</type>"
                       f"<listen>unix:path={os.path.join(folders['runtime'], 'bus')}</listen><auth>EXTERNAL</auth>"
                       '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                       '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
        socket = os.path.join(folders["runtime"], "pulse", "native")
        self.pulse_env = {"XDG_RUNTIME_DIR": folders["runtime"], "HOME": folders["home"],
                          "PULSE_SERVER": "unix:" + socket}
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PIPEWIRE_", "WIREPLUMBER_", "PULSE_", "DBUS_", "XDG_"))}
        env.update(self.pulse_env, XDG_CONFIG_HOME=folders["config"], XDG_STATE_HOME=folders["state"],
                   XDG_CACHE_HOME=folders["cache"], XDG_DATA_HOME=folders["data"], PIPEWIRE_CONFIG_DIR=config,
                   WIREPLUMBER_CONFIG_DIR=self._wireplumber_config(folders["config"]))
        read_end, write_end = os.pipe()
        try:
            with self.log("dbus.log") as log:
                bus = self.spawn(["dbus-daemon", "--config-file=" + bus_conf, "--nofork", "--nopidfile",
                                  f"--print-address={write_end}"],
                                 env=env, pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log)
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as pipe:
            env["DBUS_SESSION_BUS_ADDRESS"] = pipe.readline().strip()  # empty when the bus did not start
        if not env["DBUS_SESSION_BUS_ADDRESS"]:
            raise DeskFailure("the session bus did not start (see dbus.log)")
        started = self.pipewire_processes = [bus]
        for program in PIPEWIRE_PROGRAMS[1:]:
            with self.log(program + ".log") as log:
                started.append(self.spawn([program], env=env, stdout=subprocess.DEVNULL, stderr=log))
            if program == "pipewire":  # the others connect to its socket at once
                self._wait_for(lambda: os.path.exists(os.path.join(folders["runtime"], "pipewire-0")),
                               started, "PipeWire")
        self.server = started[-1]
        self.pipewire_env = env

        def pactl(*args):
            return subprocess.run(["pactl", *args], env=env, capture_output=True, timeout=20).returncode == 0

        self._wait_for(lambda: pactl("list", "short", "sinks"), started, "pipewire-pulse")
        self.sink_module = self.add_sink("piece")
        if not pactl("set-default-sink", "piece"):
            raise DeskFailure("pipewire-pulse made no null sink " + self._ended_note(started, "see pipewire-pulse.log"))

    def _wireplumber_config(self, config):
        """WirePlumber's configuration: the package's, without Bluetooth, whose
        monitor needs logind's sessions (where systemd does not run, as in a
        container or a chroot, WirePlumber 0.4 ends at start without them);
        a null sink needs neither."""
        copy = os.path.join(config, "wireplumber")
        shutil.copytree(WIREPLUMBER_DEFAULTS, copy, dirs_exist_ok=True)
        if os.path.isdir(os.path.join(copy, "bluetooth.lua.d")):  # 0.4: Lua, read in the files' order
            with open(os.path.join(copy, "bluetooth.lua.d", "80-desk.lua"), "w") as fragment:
                fragment.write("bluez_monitor.enabled = false\n")
        else:  # 0.5 and later: the profile's features
            os.makedirs(os.path.join(copy, "wireplumber.conf.d"), exist_ok=True)
            with open(os.path.join(copy, "wireplumber.conf.d", "80-desk.conf"), "w") as fragment:
                fragment.write("wireplumber.profiles = {\n  main = {\n    monitor.bluez = disabled\n"
                               "    monitor.bluez.seat-monitoring = disabled\n  }\n}\n")
        return copy

    def _ended_note(self, processes, otherwise):
        """'(wireplumber ended with status 70: its first line of an error,
        else its last)' for the first of `processes` that has ended, else
        '(OTHERWISE)'."""
        for process in processes:
            if process.poll() is not None:
                name = os.path.basename(process.args[0])
                return f"({name} ended with status {process.returncode}: {self._last_line(name)})"
        return f"({otherwise})"

    def _last_line(self, name):
        log_name = {"dbus-daemon": "dbus", "Xvfb": "xvfb"}.get(name, name)
        try:
            with open(os.path.join(self.work, log_name + ".log"), errors="replace") as log:
                lines = [line.strip() for line in log if line.strip()]
            errors = [line for line in lines if "fail" in line.lower() or "error" in line.lower()]
            return (errors or lines or ["it said nothing"])[-1 if not errors else 0]
        except OSError:
            return "no log"

    def add_sink(self, name):
        """Another null sink like the piece's, once the server lists it (PipeWire
        makes it a moment after it answers); returns its module's number."""
        def pactl(*args):
            return subprocess.run(["pactl", *args], env=self.program_env(), capture_output=True, text=True, timeout=20)
        made = pactl("load-module", "module-null-sink", *NULL_SINK.format(name).split())
        if made.returncode != 0:
            raise DeskFailure(f"the sound server made no null sink {name}: {made.stderr.strip()}")
        self._wait_for(lambda: name in pactl("list", "short", "sinks").stdout.split(),
                       getattr(self, "pipewire_processes", [self.server] if self.server else []),
                       f"the null sink {name}")
        return made.stdout.strip()

    def remove_sink(self, module):
        subprocess.run(["pactl", "unload-module", module], env=self.program_env(), check=True,
                       capture_output=True, timeout=20)

    def _wait_for(self, ready, processes, name, seconds=20):
        """Until ready() holds, for up to `seconds` while all of `processes`
        run; one that ends is named with its last line."""
        deadline = time.monotonic() + seconds
        while not ready():
            ended = any(p.poll() is not None for p in processes)
            if ended or time.monotonic() > deadline:
                raise DeskFailure(f"{name} did not start " +
                                  self._ended_note(processes, "nothing ended; see the logs in the work folder"))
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

        def answers():
            try:
                with socket.socket(socket.AF_UNIX) as probe:
                    probe.connect(path)
                return True
            except OSError:
                return False

        self._wait_for(answers, [self.compositor], "Weston", seconds=30)
