#!/usr/bin/env bash
# Sets up, builds and runs what the piece offers on this machine: with no
# display, the whole piece as a video (build/tarnwick.mp4); otherwise the song
# rendered to build/tarnwick.wav and a still of the walking creature.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
# No display: the piece becomes a video file instead (see capture-video.sh).
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec bash "$root/scripts/capture-video.sh"
fi
"$root/build/tools/wav/tarnwick-wav" "$root/build/tarnwick.wav"
echo "run: wrote the song to $root/build/tarnwick.wav"
"$root/build/tools/capture/tarnwick-capture" --at 0:28 --size 1280x720 -o "$root/build/tarnwick-0m28s.png"
echo "run: wrote a still of 0:28 to $root/build/tarnwick-0m28s.png"
