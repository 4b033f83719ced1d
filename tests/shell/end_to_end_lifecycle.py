"""The end-to-end cases of starting and ending (end_to_end.py runs them):
no-audio, no-display, closed-streams, signals, core-profile, library-lines,
sanitizer."""

import os
import signal
import subprocess
import time

from end_to_end_shared import (RUN_LIMIT_S, Failure, Piece, close_request, escape_and_wait, escape_until_ended, log,
                               one_line_and_exit, trace_lines, wait_for_file, wait_for_trace, watch_until_picture)
from piece_timing import SAMPLE_RATE
from virtual_desk import VirtualDesk


def case_no_audio(args, work):
    with VirtualDesk(work, 1024, 768) as desk:
        piece = Piece(desk, work, args.program, ["--stats"], desk.program_env(SDL_AUDIODRIVER="nosuchdriver"))
        shot = watch_until_picture(piece, desk.display, work)
        sent = piece.seconds()
        close_request(desk.display, os.path.basename(args.program))
        code = piece.wait(RUN_LIMIT_S + 60)
        log(f"close request at {sent:.1f} s, exit code {code} at {piece.seconds():.1f} s")
        if code != 0:
            raise Failure(f"exit code {code} after a close request; stderr: {piece.stderr().strip()}")
    if "ended by a close request" not in piece.stdout():
        raise Failure("not ended by the close request: " + piece.stdout().strip())
    lines = piece.stderr().splitlines()
    log("stderr: " + " | ".join(lines))
    if not any(line.startswith("tarnwick-") and "no audio device" in line for line in lines):
        raise Failure("no line about the missing audio device on stderr")
    # 1024x768 holds the 16:9 picture at 1024x576: 96 rows of black above and below.
    if shot[:90].max() != 0 or shot[-90:].max() != 0:
        raise Failure("the bars above and below the scaled picture are not black")
    if shot[100:-100].max() == 0:
        raise Failure("the scaled picture is black")


class NoDesk:
    """Where a case needs no display: its one process, ended with it."""

    def __init__(self):
        self.processes = []

    def spawn(self, args, **popen_args):
        self.processes.append(subprocess.Popen(args, **popen_args))
        return self.processes[-1]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()


def case_no_display(args, work):
    base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    for env, words in [
        (base, "neither DISPLAY nor WAYLAND_DISPLAY is set"),
        # No driver says why a socket is not there: the line names where it looked.
        (dict(base, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="wayland-nothing-here"),
         "nothing answers at WAYLAND_DISPLAY wayland-nothing-here"),
    ]:
        with NoDesk() as desk:
            piece = Piece(desk, work, args.program, [], env)
            one_line_and_exit(piece, 1, "no display to show the piece on (" + words + ")")


def case_sanitizer(args, work):
    # The sanitized GL driver needs the better part of a minute per frame, so
    # this case does not wait for a picture: Escape goes once ten seconds of
    # song have played, by when the render thread has long finished (racing
    # the audio callback all the while) and the frame loop reads the clock.
    # Then the same on the sound server's stream, whose thread feeds the clock
    # from the server's reports: Escape once a frame was drawn past five
    # seconds of song.
    played = os.path.join(work, "played.raw")
    trace = os.path.join(work, "trace.txt")
    sanitizer = ("halt_on_error=1 exitcode=66 suppressions="
                 + os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp"))
    for sound in (False, True):
        with VirtualDesk(work, 1280, 720, sound=sound) as desk:
            if sound:
                env = desk.program_env(TARNWICK_CLOCK_TRACE=trace, TSAN_OPTIONS=sanitizer)
            else:
                env = desk.program_env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=played, TSAN_OPTIONS=sanitizer)
            piece = Piece(desk, work, args.program, ["--window", "--stats"], env)
            if sound:
                while not any(position > 5 * SAMPLE_RATE for _, position in trace_lines(trace)):
                    wait_for_trace(piece, trace, len(trace_lines(trace)) + 1)
            else:
                wait_for_file(piece, played, 10 * SAMPLE_RATE * 8)
            escape_and_wait(piece, desk.display)
        log(piece.stdout().strip())
        if "ThreadSanitizer" in piece.stderr():
            raise Failure("ThreadSanitizer reported: " + piece.stderr())
        if "ended by Escape" not in piece.stdout():
            raise Failure("no --stats line ending by Escape")


def wait_for_window(piece, display, program):
    """Until the program's window is shown on the display."""
    while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + os.path.basename(program) + "$"], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, timeout=60).returncode != 0:
        if piece.process.poll() is not None:
            raise Failure(f"ended with {piece.process.returncode} before its window showed")
        if piece.seconds() > RUN_LIMIT_S:
            raise Failure("no window within the time limit")
        time.sleep(0.5)


def case_closed_streams(args, work):
    # Closed, a descriptor would be the next one the program opens: the
    # display's connection, which the --stats line or the note about the
    # missing audio device would then be written into.
    with VirtualDesk(work, 1280, 720) as desk:
        for closed in (">&-", "2>&-"):
            log(f"standard streams closed: {closed}")
            piece = Piece(desk, work, "/bin/sh", ["-c", f'exec "$0" --window --stats {closed}', args.program],
                          desk.program_env(SDL_AUDIODRIVER="nosuchdriver"))
            wait_for_window(piece, desk.display, args.program)
            escape_until_ended(piece, desk.display)


def screen_size(connection):
    from Xlib.ext import randr
    root = connection.screen().root
    resources = randr.get_screen_resources(root)
    crtc = randr.get_crtc_info(connection, resources.crtcs[0], resources.config_timestamp)
    return crtc.width, crtc.height


def add_mode(connection, width, height):
    """A user mode of width x height on the display's one output; it lasts
    while this connection stays open."""
    from Xlib.ext import randr
    root = connection.screen().root
    resources = randr.get_screen_resources(root)
    name = f"{width}x{height}"
    # id, width, height, dot clock (60 Hz), h sync start/end, h total, h skew,
    # v sync start/end, v total, name length, flags
    mode = randr.create_mode(root, (0, width, height, width * height * 60, 0, 0, width, 0, 0, 0, height,
                                    len(name), 0), name)
    randr.add_output_mode(connection, resources.outputs[0], mode.mode)
    connection.sync()


def case_signals(args, work):
    from Xlib import display as xdisplay
    desktop, mode = (1920, 1080), (1280, 720)
    rows = [  # signal (none: an X error ends it), --stats into a pipe nobody reads, exit code, a line on stderr
        (signal.SIGHUP, False, 0, None),
        (signal.SIGQUIT, False, 0, None),
        (signal.SIGTERM, False, 0, None),
        (signal.SIGINT, True, 1, "could not write the --stats line (Broken pipe)"),
        (None, False, 1, "no OpenGL context (Could not create GL context: BadValue (integer parameter out of range "
                         "for operation))"),
    ]
    with VirtualDesk(work, *desktop) as desk:
        connection = xdisplay.Display(desk.display)
        try:
            add_mode(connection, *mode)
            for sent, into_closed_pipe, code, line in rows:
                name = signal.Signals(sent).name if sent else "a request the X server refused"
                read_end, write_end = os.pipe()
                if into_closed_pipe:
                    os.close(read_end)
                # A driver that asks for indirect GLX has its context refused.
                refused = {} if sent else {"LIBGL_ALWAYS_INDIRECT": "1"}
                piece = Piece(desk, work, args.program, ["--stats"] if into_closed_pipe else [],
                              desk.program_env(SDL_AUDIODRIVER="dummy", **refused),
                              stdout=write_end if into_closed_pipe else subprocess.DEVNULL)
                os.close(write_end)
                if not into_closed_pipe:
                    os.close(read_end)
                while sent and screen_size(connection) != mode:  # the piece took the screen at its mode
                    if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
                        raise Failure(f"{name}: the display never switched to {mode}; "
                                      f"stderr: {piece.stderr().strip()}")
                    time.sleep(0.2)
                if sent:
                    piece.process.send_signal(sent)
                got = piece.wait(RUN_LIMIT_S + 60)
                size = screen_size(connection)
                lines = [l for l in piece.stderr().splitlines() if not l.startswith("CRITICAL")]
                log(f"{name} at {piece.seconds():.1f} s: exit code {got}, the desktop {size[0]}x{size[1]}, "
                    f"stderr: {' | '.join(lines)}")
                if got != code:
                    raise Failure(f"{name}: exit code {got}, not {code}")
                if size != desktop:
                    raise Failure(f"{name}: the display stayed at {size[0]}x{size[1]}")
                if lines != ([f"{os.path.basename(args.program)}: {line}"] if line else []):
                    raise Failure(f"{name}: not the lines expected on stderr")
        finally:
            connection.close()


def case_core_profile(args, work):
    with VirtualDesk(work, 1280, 720) as desk:
        piece = Piece(desk, work, args.program, ["--window", "--stats"],
                      desk.program_env(SDL_AUDIODRIVER="dummy", MESA_GL_VERSION_OVERRIDE="4.5FC"))
        one_line_and_exit(piece, 1, "offers no compatibility profile")
    if piece.stdout():
        raise Failure("frames were drawn: " + piece.stdout().strip())


def case_library_lines(args, work):
    home = os.path.join(work, "home")
    os.makedirs(home)
    with open(os.path.join(home, ".asoundrc"), "w") as asoundrc:
        asoundrc.write("pcm.!default { type hw card 99 }\n")  # a card that is not there
    with VirtualDesk(work, 1280, 720) as desk:
        # No sound card: ALSA's own lines stay quiet, the piece's note says
        # why. Then the display goes away under the piece: one line more.
        piece = Piece(desk, work, args.program, ["--window"],
                      desk.program_env(SDL_AUDIODRIVER="alsa", HOME=home))
        while "no audio device" not in piece.stderr():
            if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
                raise Failure(f"no note about the missing sound card; stderr: {piece.stderr().strip()}")
            time.sleep(0.5)
        desk.stop(desk.processes[0])  # Xvfb
        code = piece.wait(RUN_LIMIT_S + 60)
    lines = piece.stderr().splitlines()
    log(f"no sound card, then no display: exit code {code}, stderr: " + " | ".join(lines))
    if code != 1 or len(lines) != 2:
        raise Failure("not exit code 1 with two lines")
    if not lines[0].startswith("tarnwick-") or "no audio device (ALSA" not in lines[0]:
        raise Failure("the first line is not the piece's note about the sound card")
    if not lines[1].startswith("tarnwick-") or "lost the display" not in lines[1]:
        raise Failure("the second line is not the piece's line about the lost display")
