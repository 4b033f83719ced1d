#!/usr/bin/env bash
# The C++ unit and tool suite under AddressSanitizer and
# UndefinedBehaviorSanitizer: a second tree of this project, configured with
# the sanitizers in every compile and link, in which the unit and tool tests
# (and the tools they run, tarnwick-capture and tarnwick-wav) are built and
# run. Leaks are reported (detect_leaks=1); the first report of either
# sanitizer ends the process and fails its test; nothing is suppressed.
# The tree is kept, so that a second run builds only what changed.
#
#   bash sanitized_suite.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1 build=$2
# At the lowest priority, build and tests alike: it runs beside the others.
renice -n 19 -p $$ >/dev/null
# (The shader equality test is not among them: it compares what the GL
# driver draws from two shader texts, which the plain build runs already.)
suites=(synth-unit-tests synth-song-tests shader-tests shell-tests safe-output-tests wav-tests
        pcm-tests capture-tests capture-video-tests capture-shard-tests capture-shard-program-tests
        capture-time-left-tests)
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
if [ ! -f "$build/build.ninja" ]; then
  # The ThreadSanitizer builds of the tree are not built here (they cannot
  # take the address sanitizer), nor are the benchmarks and the web page.
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1" -DCMAKE_C_FLAGS_RELEASE="-O1" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DTARNWICK_TESTS=ON -DTARNWICK_BENCHMARKS=OFF -DTARNWICK_WEB=OFF -DTARNWICK_FUZZ_LLVM=none >/dev/null
fi
# The compiler's lines, without ninja's progress; a failed build fails here
# (not the tests of an older build that the tree still holds).
status=0
ninja -C "$build" -j2 "${suites[@]}" >"$build/ninja.log" 2>&1 || status=$?
grep -v '^\[' "$build/ninja.log" || true
[ $status -eq 0 ] || exit 1
# The suites by name, and the unit tests that CTest finds in them (Suite.Case).
names=$(IFS='|'; echo "${suites[*]}")
# Mesa's software driver, which EGL loads and unloads again before the exit,
# is kept loaded to the end (preloaded, after the sanitizer's runtime, which
# must come first): what it holds then stays reachable instead of counting as
# leaked from a library no longer there to name.
preload=
drivers=(/usr/lib/*/dri/swrast_dri.so)
driver=${drivers[0]}
[ ! -e "$driver" ] || preload="$(gcc -print-file-name=libasan.so) $driver"
LD_PRELOAD=$preload \
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$build" --output-on-failure -R "^($names|[A-Za-z]+\.[A-Za-z]+)$"
