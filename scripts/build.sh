#!/usr/bin/env bash
# Configures and builds into build/: the four programs (tarnwick-720,
# tarnwick-1080, tarnwick-capture, tarnwick-wav); with --web the page too;
# with --all everything, tests and benchmarks included. What the build needs
# comes from scripts/setup.sh (play, web or test): run.sh and test.sh call
# the two in turn.
#
#   bash scripts/build.sh [--web | --all]
#
# A folder configured before keeps its options (a full build stays full):
# --web adds the page to it, --all makes it full.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"

what=programs
case ${1:-} in
  "") ;;
  --web) what=web ;;
  --all) what=all ;;
  -h | --help)
    sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  *) echo "build: no option '$1': give --web, --all, or nothing for the programs" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "build: one option at most: --web or --all" >&2; exit 2; }

if [ $what = all ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=ON -DTARNWICK_BENCHMARKS=ON -DTARNWICK_WEB=ON >/dev/null
  cmake --build "$build"
  exit 0
fi

# The build checks by itself whether it must configure again.
web=OFF
[ $what = programs ] || web=ON
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCHMARKS=OFF -DTARNWICK_WEB=$web >/dev/null
elif [ $web = ON ]; then
  # A folder configured without the page gets it now; its other options stay.
  cmake -S "$root" -B "$build" -DTARNWICK_WEB=ON >/dev/null
fi
targets=(tarnwick-720 tarnwick-1080 tarnwick-capture tarnwick-wav)
[ $web = OFF ] || targets+=(tarnwick-html)
cmake --build "$build" --target "${targets[@]}"
