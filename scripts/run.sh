#!/usr/bin/env bash
# Sets up, builds and plays the piece full screen: tarnwick-720, or
# tarnwick-1080 when the first argument is 1080; further arguments go to the
# program (--window, --stats, --help). Escape ends it.
# Where no display is reachable it says so and renders the whole piece with
# its song into a video file instead (scripts/capture-video.sh).
#
#   bash scripts/run.sh [720|1080] [--window] [--stats]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

height=720
case "${1:-}" in
  720 | 1080) height="$1"; shift ;;
  [0-9]*) echo "run: no build of height $1: choose 720 or 1080" >&2; exit 2 ;;
esac

# Only what playing needs is installed and built: the programs, not the
# tests; ffmpeg only for the video.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  bash "$root/scripts/setup.sh" play
  bash "$root/scripts/build.sh"
  exec "$root/build/shell/tarnwick-$height" "$@"
fi

echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): rendering the piece to a video file instead"
bash "$root/scripts/setup.sh" video
bash "$root/scripts/build.sh"
exec bash "$root/scripts/capture-video.sh"
