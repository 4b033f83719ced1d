#!/usr/bin/env bash
# Sets up, builds and runs every test (unit tests, the song, the shader on
# Mesa's software rasteriser, the race check of the render thread, the Windows
# programs under Wine, the Debian package and the Windows download, the
# set-up on a fresh root).
#
# The tests run with a home, temporary and XDG folders of their own (browser
# profiles, sound servers' sockets, Wine's prefix land there), removed at the
# end. Whatever they leave anyway in the source tree (build/ aside), /tmp,
# /var/tmp or the home folder is named, and fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" test
# The Windows programs, cross-compiled into build/windows; ctest runs them under Wine.
bash "$root/tests/windows/windows_test.sh" build "$root" "$root/build/windows"

# What stands in the places the tests must leave as they were: the source
# tree whole, the shared temporary folders and the home folder two levels
# deep (.config/chromium, .cache/mozilla).
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
places() {
  find "$root" \( -path "$root/build" -o -path "$root/.git" \) -prune -o -print
  find /tmp /var/tmp -mindepth 1 -maxdepth 1 ! -path "$run" -print 2>/dev/null
  [ -z "$home" ] || [ "$home" = / ] || find "$home" -mindepth 1 -maxdepth 2 \( -path "$root" -prune \) -o -print 2>/dev/null
}

run=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-tests.XXXXXX")
trap 'rm -rf -- "$run"' EXIT
mkdir -m 700 "$run/home" "$run/tmp" "$run/runtime"
before=$(places | sort)
cd "$root/build"
status=0
HOME=$run/home TMPDIR=$run/tmp XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config \
  XDG_CACHE_HOME=$run/home/.cache XDG_DATA_HOME=$run/home/.local/share XDG_STATE_HOME=$run/home/.local/state \
  ctest --output-on-failure --timeout 1200 || status=$?
# The X servers' socket folder, which every X server makes in /tmp: removed
# where the tests made it and left it empty.
for folder in /tmp/.X11-unix /tmp/.ICE-unix; do
  if ! grep -qxF "$folder" <<<"$before"; then rmdir "$folder" 2>/dev/null || true; fi
done
# A skipped test says why in its output, which ctest keeps to its log.
awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 } /^(skipped: |fresh-root: cannot)/ { print "test: " name " " $0 }' \
  Testing/Temporary/LastTest.log 2>/dev/null || true
left=$(comm -13 <(printf '%s\n' "$before") <(places | sort))
if [ -n "$left" ]; then
  echo "test: the tests left these behind:" $left >&2
  status=1
fi
exit $status
