#!/usr/bin/env bash
# Sets up, builds and plays the piece full screen: tarnwick-720, or
# tarnwick-1080 when the first argument is 1080; further arguments go to the
# program (--window, --stats, --help). Escape ends it.
# Where no display is reachable it says so and renders what it can without
# one: the song to build/tarnwick.wav and a still of the walking creature.
#
#   bash scripts/run.sh [720|1080] [--window] [--stats]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

height=720
case "${1:-}" in
  720 | 1080) height="$1"; shift ;;
  [0-9]*) echo "run: no build of height $1: choose 720 or 1080" >&2; exit 2 ;;
esac

bash "$root/scripts/setup.sh"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/shell/tarnwick-$height" "$@"
fi

echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): rendering the song and a still instead"
"$root/build/tools/wav/tarnwick-wav" "$root/build/tarnwick.wav"
echo "run: wrote the song to $root/build/tarnwick.wav"
"$root/build/tools/capture/tarnwick-capture" --at 0:28 --size 1280x720 -o "$root/build/tarnwick-0m28s.png"
echo "run: wrote a still of 0:28 to $root/build/tarnwick-0m28s.png"
