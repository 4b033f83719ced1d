#!/usr/bin/env bash
# Renders the whole piece with its song into build/tarnwick.mp4 through
# tarnwick-capture, for a machine with no display (run.sh calls it then).
# 256x144 at 8 fps (1,088 frames) takes minutes, not hours, on Mesa's
# software rasteriser with two cores: about 0.7 s a frame on an idle machine,
# 1.5 to 2 s with other work running. For more, TARNWICK_VIDEO_SIZE=640x360
# TARNWICK_VIDEO_FPS=30 bash scripts/capture-video.sh (hours). Extra arguments go to
# tarnwick-capture (--from 1:00 --to 1:20, ...). Ctrl-C stops it and keeps
# what was drawn.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
capture="$root/build/tools/capture/tarnwick-capture"
[ -x "$capture" ] || bash "$root/scripts/setup.sh"
out="$root/build/tarnwick.mp4"
status=0
"$capture" --video "$out" --size "${TARNWICK_VIDEO_SIZE:-256x144}" --fps "${TARNWICK_VIDEO_FPS:-8}" "$@" || status=$?
# 130 and 143: stopped by Ctrl-C or SIGTERM, with what was drawn kept.
if [ "$status" -eq 0 ]; then
  echo "run: wrote the piece to $out"
elif [ "$status" -eq 130 ] || [ "$status" -eq 143 ]; then
  echo "run: stopped; wrote the part drawn so far to $out"
fi
exit "$status"
