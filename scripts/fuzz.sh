#!/usr/bin/env bash
# Runs the fuzz targets (tests/fuzz) for a chosen time each, from their seed
# corpora (tests/fuzz/corpus/TARGET) and what they find beyond them, and
# prints per target the inputs executed, the coverage reached and the
# findings. The inputs found along the way go to a temporary folder, removed
# at the end; an input that breaks a promise is kept in the findings folder
# (to be mended and added to the target's corpus).
#
#   bash scripts/fuzz.sh [--seconds N] [--build DIR] [--findings DIR] [TARGET]...
#
# --seconds: of new inputs per target (default 60); --build: where the
# targets are built (default build/fuzz-targets); --findings: default
# build/fuzz-findings. No TARGET: all of them. Exit status 1 when a target
# found something, 2 for a bad command line or a target not built.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=60 build=$root/build/fuzz-targets findings=$root/build/fuzz-findings
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=${2:-}; shift ;;
    --build) build=${2:-}; shift ;;
    --findings) findings=${2:-}; shift ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz: unknown option '$1'" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: --seconds takes a whole number above 0" >&2; exit 2; }
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

# The targets run in folders of their own: the paths given made whole first.
[ -d "$build" ] && build=$(cd "$build" && pwd)
mkdir -p "$findings" && findings=$(cd "$findings" && pwd) && rmdir "$findings" 2>/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-fuzz.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
status=0
for target in "${targets[@]}"; do
  program=$build/fuzz-$target
  seeds=$root/tests/fuzz/corpus/$target
  if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
    echo "fuzz: no target '$target' (built in $build, with its corpus in tests/fuzz/corpus)" >&2
    exit 2
  fi
  mkdir -p "$work/$target/found" "$work/$target/artifacts"
  # Each input may take 10 s and 2 GB at most: longer is a hang, more a leak.
  (cd "$work/$target" && "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" found "$seeds") >"$work/$target/log" 2>&1
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$work/$target/log" | tail -n 1 | cut -d' ' -f2)
  features=$(grep -o 'ft: [0-9]*' "$work/$target/log" | tail -n 1 | cut -d' ' -f2)
  found=0
  for artifact in "$work/$target/artifacts"/*; do
    [ -e "$artifact" ] || continue
    found=$((found + 1))
    mkdir -p "$findings"
    cp -- "$artifact" "$findings/$target-$(basename "$artifact")"
  done
  if [ -z "$executed" ] && [ "$found" -eq 0 ]; then
    # It never got going: a failure, not a clean run.
    echo "fuzz: $target: did not run: $(grep -v '^$' "$work/$target/log" | tail -n 1)" >&2
    status=1
    continue
  fi
  echo "fuzz: $target: ${executed:-0} inputs in ${seconds} s, coverage ${coverage:-0} edges (${features:-0} features), $found finding(s)"
  if [ "$found" -gt 0 ]; then
    status=1
    grep -E '^(broken promise|==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$work/$target/log" | sed "s/^/fuzz: $target: /"
    echo "fuzz: $target: the input is kept in $findings/"
  fi
done
exit $status
