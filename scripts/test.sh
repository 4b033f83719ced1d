#!/usr/bin/env bash
# Sets up, builds and runs every test (unit tests, the song, the shader on
# Mesa's software rasteriser, the race check of the render thread, the Windows
# programs under Wine, the Debian package and the Windows download).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" test
# The Windows programs, cross-compiled into build/windows; ctest runs them under Wine.
bash "$root/tests/windows/windows_test.sh" build "$root" "$root/build/windows"
cd "$root/build"
ctest --output-on-failure --timeout 1200
