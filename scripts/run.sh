#!/usr/bin/env bash
# Sets up, builds and runs what the piece offers on this machine: the song
# rendered to build/tarnwick.wav.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
"$root/build/tools/wav/tarnwick-wav" "$root/build/tarnwick.wav"
echo "run: wrote the song to $root/build/tarnwick.wav"
