#!/usr/bin/env bash
# Renders the whole piece with its song into build/tarnwick.mp4 through
# tarnwick-capture, for a machine with no display (run.sh calls it then).
# 480x270 at 15 fps (2,040 frames) takes minutes, not hours, on Mesa's
# software rasteriser with two cores: measured 17 minutes (0.5 s a frame)
# with other work running. For more, TARNWICK_VIDEO_SIZE=1280x720
# TARNWICK_VIDEO_FPS=30 (hours). Extra arguments go to tarnwick-capture
# (--from 1:00 --to 1:20, ...). Ctrl-C stops it and keeps what was drawn.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
capture="$root/build/tools/capture/tarnwick-capture"
if ! { [ -x "$capture" ] && command -v ffmpeg >/dev/null; }; then
  bash "$root/scripts/setup.sh" video
  bash "$root/scripts/build.sh"
fi
out="$root/build/tarnwick.mp4"
status=0
"$capture" --video "$out" --size "${TARNWICK_VIDEO_SIZE:-480x270}" --fps "${TARNWICK_VIDEO_FPS:-15}" "$@" || status=$?
# Stopped by Ctrl-C or SIGTERM (128 + the signal, as the capture ends then),
# with what was drawn kept.
if [ "$status" -eq 0 ]; then
  echo "run: wrote the piece to $out"
elif [ "$status" -eq $((128 + $(kill -l INT))) ] || [ "$status" -eq $((128 + $(kill -l TERM))) ]; then
  echo "run: stopped; wrote the part drawn so far to $out"
fi
exit "$status"
