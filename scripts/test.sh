#!/usr/bin/env bash
# Sets up, builds and runs every test (unit tests, the song, the shader on
# Mesa's software rasteriser, the race check of the render thread, the Windows
# programs under Wine, the Debian package and the Windows download).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" test
# The Windows programs, cross-compiled into build/windows; ctest runs them under Wine.
bash "$root/tests/windows/windows_test.sh" build "$root" "$root/build/windows"
# Nothing the tests make may stay in the source tree (build/ aside): what is
# new in it after the run is named, and fails the run.
source_files() { find "$root" \( -path "$root/build" -o -path "$root/.git" \) -prune -o -print | sort; }
before=$(source_files)
cd "$root/build"
status=0
ctest --output-on-failure --timeout 1200 || status=$?
left=$(comm -13 <(printf '%s\n' "$before") <(source_files))
if [ -n "$left" ]; then
  echo "test: the tests left these in the source tree:" $left >&2
  status=1
fi
exit $status
