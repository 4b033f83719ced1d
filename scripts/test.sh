#!/usr/bin/env bash
# Sets up, builds and runs every test (unit tests, the song, the shader on
# Mesa's software rasteriser, the race check of the render thread).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
cd "$root/build"
ctest --output-on-failure --timeout 1200
