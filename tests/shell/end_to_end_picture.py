"""The end-to-end cases of the picture (end_to_end.py runs them): wayland,
scale, exact."""

import os
import re
import signal
import subprocess
import time

import numpy as np

from end_to_end_shared import (RUN_LIMIT_S, Failure, Piece, escape_and_wait, escape_until_ended, log,
                               one_line_and_exit, read_ppm, screenshot, trace_lines, wait_for_trace)
from piece_timing import SAMPLE_RATE
from virtual_desk import VirtualDesk, WaylandDesk
from wayland_close import CloseRequests


def still_at(args, work, position, width, height):
    """The capture tool's still of playback position `position`, as an (h, w, 3) array."""
    path = os.path.join(work, f"still-{position}.png")
    # floor(seconds x 44100) is the position: half a frame past it stays on it.
    made = subprocess.run([args.capture_tool, "--at", f"{(position + 0.5) / SAMPLE_RATE:.9f}", "--size",
                           f"{width}x{height}", path], timeout=300, capture_output=True, text=True)
    if made.returncode != 0:
        raise Failure(f"no still of position {position}: exit code {made.returncode}, {made.stderr.strip()}")
    return read_ppm(subprocess.run(["convert", path, "ppm:-"], check=True, capture_output=True, timeout=60).stdout)


def block_means(image, block=40):
    height, width = image.shape[0] // block * block, image.shape[1] // block * block
    blocks = image[:height, :width].astype(np.float64).reshape(height // block, block, width // block, block, 3)
    return blocks.mean(axis=(1, 3))


def shown_frame(piece, display, work, trace):
    """A screenshot of a frame drawn past the song's fifth second (the fade
    from black is over by then), and the playback
    position it was drawn at. A frame's clock is traced before it is drawn:
    the moment a new line comes, the frame of the line before has just been
    shown and the new one is being drawn (for a second or so on llvmpipe).
    The piece is held still (SIGSTOP) while the screenshot is taken."""
    seen = 0
    while True:
        lines = trace_lines(trace, drawn=True)
        if len(lines) > seen and len(lines) >= 2 and lines[-2][1] > 5 * SAMPLE_RATE:
            piece.process.send_signal(signal.SIGSTOP)
            try:
                lines = trace_lines(trace, drawn=True)
                time.sleep(1)  # the compositor shows what was presented
                shot = screenshot(display, work, "shown.png")
            finally:
                piece.process.send_signal(signal.SIGCONT)
            return shot, lines[-2][1]
        seen = len(lines)
        if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
            raise Failure(f"no frame drawn past five seconds; stderr: {piece.stderr().strip()}")
        time.sleep(0.05)


def window_size(shown, desktop):
    """The size of what covers most of the rows and columns it crosses, from
    a screenshot against one of the desktop alone (the panel left aside)."""
    changed = np.abs(shown[32:].astype(int) - desktop[32:]).max(axis=2) > 0
    return int((changed.mean(axis=0) > 0.5).sum()), int((changed.mean(axis=1) > 0.5).sum())


def case_wayland(args, work):
    trace = os.path.join(work, "trace.txt")
    name = os.path.basename(args.program)
    mode_note = f"{name}: Wayland switches no display modes, so there is no 1280x720 mode: the picture is drawn at " \
                "that size and scaled to the desktop's"
    # Full screen on an output of half the build's size: the picture fills it.
    with WaylandDesk(work, 640, 360) as desk:
        piece = Piece(desk, work, args.program, ["--stats"],
                      desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_CLOCK_TRACE=trace))
        shot, position = shown_frame(piece, desk.display, work, trace)
        escape_and_wait(piece, desk.display)
        lines = piece.stderr().splitlines()
        log("full screen: " + piece.stdout().strip() + "; stderr: " + " | ".join(lines))
        if len(lines) != 1 or not lines[0].startswith(mode_note) or "640x360" not in lines[0]:
            raise Failure("not the one note on the missing mode on stderr")
        if "ended by Escape" not in piece.stdout():
            raise Failure("not ended by Escape")

        # The compositor goes away under the piece, found through the path of
        # its socket (no runtime folder needed).
        os.remove(trace)
        env = desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_CLOCK_TRACE=trace,
                               WAYLAND_DISPLAY=os.path.join(desk.runtime, desk.socket_name))
        del env["XDG_RUNTIME_DIR"]
        piece = Piece(desk, work, args.program, ["--window"], env)
        wait_for_trace(piece, trace, 2)
        desk.stop(desk.compositor)
        one_line_and_exit(piece, 1, "lost the display (the Wayland compositor closed the connection)")

    still = still_at(args, work, position, 640, 360)
    apart = np.abs(block_means(shot) - block_means(still))
    log(f"the frame of position {position} (T {position / 2 / SAMPLE_RATE:.3f}, mean level {still.mean():.1f}) "
        f"against its still: block means {apart.mean():.2f} apart on average, {apart.max():.2f} at most (of 255)")
    # Half a second of song away, the block means stand 2 to 4 apart on
    # average and 16 or more at most.
    if apart.mean() > 2 or apart.max() > 6:
        raise Failure("the screenshot is not the still of the moment drawn")

    # A 16:10 output that a window of the build's size fits on.
    with WaylandDesk(work, 1440, 900) as desk:
        time.sleep(2)  # the desktop shell draws the background and the panel
        desktop = screenshot(desk.display, work, "desktop.png")
        compositor = os.path.join(desk.runtime, desk.socket_name)
        with CloseRequests(desk.runtime, "tarnwick-close", compositor) as closer:
            os.remove(trace)
            # The window alone, measured without the title bar and shadow that
            # libdecor draws around it on a compositor that draws none.
            piece = Piece(desk, work, args.program, ["--window", "--stats"],
                          desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_CLOCK_TRACE=trace,
                                           WAYLAND_DISPLAY="tarnwick-close", SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR="0"))
            wait_for_trace(piece, trace, 3)  # two frames shown
            time.sleep(1)
            size = window_size(screenshot(desk.display, work, "window.png"), desktop)
            windows = closer.close()
            code = piece.wait(RUN_LIMIT_S + 60)
        log(f"--window: {size[0]}x{size[1]} on the screen; a close request to {windows} window(s): exit code "
            f"{code}, {piece.stdout().strip()}")
        if size != (1280, 720):
            raise Failure("the window is not of the build's size")
        if code != 0 or "ended by a close request" not in piece.stdout():
            raise Failure("the compositor's close request did not end it")

        # Full screen, scaled with its shape kept; SIGTERM ends it.
        os.remove(trace)
        piece = Piece(desk, work, args.program, ["--stats"],
                      desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_CLOCK_TRACE=trace))
        shot, _ = shown_frame(piece, desk.display, work, trace)
        piece.process.send_signal(signal.SIGTERM)
        code = piece.wait(RUN_LIMIT_S + 60)
        log(f"full screen on 16:10: SIGTERM: exit code {code}, {piece.stdout().strip()}")
        if code != 0 or "ended by a close request" not in piece.stdout():
            raise Failure("SIGTERM did not end it as a close request")
        # 1440x900 holds the 16:9 picture at 1440x810: 45 rows of black above and below.
        if shot[:43].max() != 0 or shot[-43:].max() != 0:
            raise Failure("the bars above and below the scaled picture are not black")
        if shot[47:-47].max() == 0:
            raise Failure("the scaled picture is black")

        # Both displays offered: SDL picks one, which plays.
        piece = Piece(desk, work, args.program, [],
                      desk.program_env(SDL_AUDIODRIVER="dummy", DISPLAY=desk.display))
        while "mode" not in piece.stderr():
            if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
                raise Failure(f"both displays offered: no start; stderr: {piece.stderr().strip()}")
            time.sleep(0.5)
        escape_until_ended(piece, desk.display)
        log(f"both displays offered: {piece.stderr().strip()}")

        # A compositor with no seat: one line, or the X display beside it.
        os.makedirs(os.path.join(work, "headless"))
        with WaylandDesk(os.path.join(work, "headless"), 640, 360, backend="headless") as seatless:
            for chosen in ({}, {"SDL_VIDEODRIVER": "wayland"}):
                piece = Piece(desk, work, args.program, [], seatless.program_env(SDL_AUDIODRIVER="dummy", **chosen))
                one_line_and_exit(piece, 1, "no display to show the piece on (the Wayland compositor at "
                                            "tarnwick-desk offers no seat, no keyboard or pointer, for SDL to run on)")
            os.remove(trace)
            piece = Piece(desk, work, args.program, ["--window", "--stats"],
                          seatless.program_env(SDL_AUDIODRIVER="dummy", DISPLAY=desk.display,
                                               TARNWICK_CLOCK_TRACE=trace))
            wait_for_trace(piece, trace, 2)
            piece.process.send_signal(signal.SIGTERM)
            code = piece.wait(RUN_LIMIT_S + 60)
            log(f"no seat, an X display beside: exit code {code}, {piece.stdout().strip()}")
            if code != 0 or "ended by a close request" not in piece.stdout():
                raise Failure("the piece did not play on the X display beside a compositor without a seat")


# ---- The drawing's scale --------------------------------------------------

def scale_lines(path):
    """The scale's trace (TARNWICK_SCALE_TRACE): (position, width, height) per frame shown."""
    if not os.path.exists(path):
        return []
    return [tuple(int(field) for field in line.split()) for line in open(path) if line.endswith("\n")]


def stretched(image, width, height):
    """image stretched to width x height as a smooth blit does it: each pixel
    the bilinear mix of the four texels around its centre, edges clamped."""
    source = image.astype(np.float64)
    def axis(size, length):
        at = np.clip((np.arange(size) + 0.5) * length / size - 0.5, 0, length - 1)
        low = np.floor(at).astype(int)
        return low, np.minimum(low + 1, length - 1), (at - low)
    y0, y1, fy = axis(height, image.shape[0])
    x0, x1, fx = axis(width, image.shape[1])
    fx, fy = fx[None, :, None], fy[:, None, None]
    top = source[y0][:, x0] * (1 - fx) + source[y0][:, x1] * fx
    bottom = source[y1][:, x0] * (1 - fx) + source[y1][:, x1] * fx
    return top * (1 - fy) + bottom * fy


def case_scale(args, work):
    """Full screen at the build's size on llvmpipe: once the picture has
    faded in (song 5 s) it is drawn smaller than the build's size (the black
    frames before may climb to it, where llvmpipe is fast), and the size
    holds over the next nine seconds of song: one size, or neighbouring
    levels as the shots weigh more or less (six changes at most, half a
    second of song apart at least); a frame shown then
    (the piece held still by SIGSTOP) is the still of its moment at the size
    it was drawn, stretched; Escape ends it, and --stats names the scales."""
    trace, clock = os.path.join(work, "scale.txt"), os.path.join(work, "clock.txt")
    with VirtualDesk(work, 1280, 720) as desk:
        piece = Piece(desk, work, args.program, ["--stats"],
                      desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_SCALE_TRACE=trace,
                                       TARNWICK_CLOCK_TRACE=clock))
        # Fourteen seconds of song: the fade from black is over by the fifth.
        while not any(position > 14 * SAMPLE_RATE for position, _, _ in scale_lines(trace)):
            wait_for_trace(piece, clock, len(trace_lines(clock)) + 1)
        piece.process.send_signal(signal.SIGSTOP)
        try:
            time.sleep(1)  # the X server shows what was presented
            shot = screenshot(desk.display, work, "shown.png")
            frames = scale_lines(trace)
            drawn_last = trace_lines(clock, drawn=True)[-1]
        finally:
            piece.process.send_signal(signal.SIGCONT)
        escape_and_wait(piece, desk.display)
    stats = piece.stdout().strip()
    log(stats)
    sizes = [(width, height) for _, width, height in frames]
    changes = [i for i in range(1, len(frames)) if sizes[i] != sizes[i - 1]]
    log(f"{len(frames)} frames traced, drawn at {sorted(set(sizes))}; the size changed at frames {changes} "
        f"(song {[round(frames[i][0] / SAMPLE_RATE, 2) for i in changes]} s)")
    faded = [size for (position, _, _), size in zip(frames, sizes) if position > 5 * SAMPLE_RATE]
    if not faded or max(faded) >= (1280, 720) or any(
            w * 720 != h * 1280 and abs(w / h - 16 / 9) > 0.02 for w, h in sizes):
        raise Failure("a frame drawn at the build's size after the fade, or not in its shape")
    after = [i for i in changes if frames[i][0] > 5 * SAMPLE_RATE]
    widths = sorted({frames[i][1] for i in range(len(frames)) if frames[i][0] > 5 * SAMPLE_RATE})
    # The shots weigh differently along the song: the size may follow them
    # over neighbouring levels (each about 0.841 of the next; on a loaded
    # machine the heavier shots take it down a level or two more), never
    # swinging from frame to frame: a change waits for a window of frames.
    adjacent = all(abs(narrow / wide - 0.841) < 0.02 for narrow, wide in zip(widths, widths[1:]))
    spacing = [frames[b][0] - frames[a][0] for a, b in zip(after, after[1:])]
    if len(after) > 6 or not adjacent or any(gap < SAMPLE_RATE / 2 for gap in spacing):
        raise Failure(f"the size did not hold after the fade: {len(after)} changes, widths {widths}, "
                      f"{[round(gap / SAMPLE_RATE, 2) for gap in spacing]} s of song apart")
    if "ended by Escape" not in stats or not re.search(r"(scale|,) 0\.\d+ in [\d.]+%", stats):
        raise Failure("the --stats line does not name the scales below 1")
    # The frame shown is the last one traced, or the next, whose moment the
    # clock's trace holds (stopped between its swap and its line).
    best = None
    width, height = frames[-1][1:]
    for position in sorted({frames[-1][0], drawn_last[1]}):
        still = still_at(args, work, position, width, height)
        apart = np.abs(stretched(still, 1280, 720) - shot)
        figures = (np.percentile(apart, 99.9), apart.mean())
        log(f"the shown frame against the still of position {position} at {width}x{height}, stretched: "
            f"{figures[1]:.3f} apart on average, 99.9% within {figures[0]:.1f} (of 255)")
        best = figures if best is None or figures < best else best
    if best[0] > 3 or best[1] > 0.5:
        raise Failure("the frame shown is not the still of its moment at the size drawn")


def case_exact(args, work):
    """--exact: every frame at the build's size, the --stats line says so."""
    trace = os.path.join(work, "scale.txt")
    with VirtualDesk(work, 1280, 720) as desk:
        piece = Piece(desk, work, args.program, ["--exact", "--window", "--stats"],
                      desk.program_env(SDL_AUDIODRIVER="dummy", TARNWICK_SCALE_TRACE=trace))
        while len(scale_lines(trace)) < 3:
            if piece.process.poll() is not None or piece.seconds() > RUN_LIMIT_S:
                raise Failure(f"fewer than three frames drawn; stderr: {piece.stderr().strip()}")
            time.sleep(0.5)
        escape_and_wait(piece, desk.display)
    sizes = {(width, height) for _, width, height in scale_lines(trace)}
    stats = piece.stdout().strip()
    log(f"--exact: drawn at {sorted(sizes)}; {stats}")
    if sizes != {(1280, 720)} or "drawn at scale 1 in 100.0% of frames, never changed" not in stats:
        raise Failure("--exact did not keep the build's size")
