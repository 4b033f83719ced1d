#!/usr/bin/env bash
# Sets up, builds and runs the tests, as many at once as the machine has
# cores (each declares what it needs: cmake/test_tiers.cmake).
#
#   bash scripts/test.sh            every test: unit tests, the song, the shader on
#                                   Mesa's software rasteriser, the programs on virtual
#                                   displays and sound servers, the page in three browser
#                                   engines, the Windows programs under Wine, the Debian
#                                   package and the Windows download, the cluster, the
#                                   set-up on a fresh root
#   bash scripts/test.sh --quick    only what needs no display, sound server, browser,
#                                   Wine or network (the label quick): for the inner loop
#
# The tests run in a mount namespace with a /tmp, /var/tmp, home and
# temporary folder of their own, the source tree and the home folder under
# overlays (scripts/private-run.sh): whatever they leave there (build/
# aside) is named, and fails the run; what other programs write meanwhile is
# never counted. Mesa's shader cache is kept in build/test-cache.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

quick=no
case ${1:-} in
  "") ;;
  --quick) quick=yes ;;
  -h | --help)
    sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  *) echo "test: no option '$1': give --quick, or nothing for every test" >&2; exit 2 ;;
esac

bash "$root/scripts/setup.sh" test
bash "$root/scripts/build.sh" --all
# The Windows programs, cross-compiled into build/windows once a run; ctest
# runs them under Wine and checks the zip against a clean rebuild.
[ $quick = yes ] || bash "$root/tests/windows/windows_test.sh" build "$root" "$root/build/windows" "$root/build"

# One job per core, and one more for a test in the background: the cores
# themselves are shared out by the tests' resource groups.
ctest_args=(--output-on-failure --timeout 1200 --parallel "$(($(nproc) + 1))"
  --resource-spec-file "$root/build/test-resources.json")
[ $quick = no ] || ctest_args+=(--label-regex '^quick$')
cd "$root/build"
mkdir -p test-cache/mesa  # (cmake/test_tiers.cmake)
status=0
bash "$root/scripts/private-run.sh" "$root" -- ctest "${ctest_args[@]}" || status=$?
# A skipped test says why in its output, which ctest keeps to its log.
awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 } /^(skipped: |fresh-root: cannot)/ { print "test: " name " " $0 }' \
  Testing/Temporary/LastTest.log 2>/dev/null || true
if [ $quick = yes ]; then
  echo "test: the quick tier only; the full run (bash scripts/test.sh) is the real check"
fi
exit $status
