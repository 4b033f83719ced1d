#!/usr/bin/env bash
# Installs the Debian packages that the purposes named need (only those
# missing); scripts/build.sh builds.
#
#   bash scripts/setup.sh [PURPOSE...]     default: play
#
# Purposes: play (build and play the piece, draw stills), video (play, and
# render videos), test (every test and benchmark: all the lists below), and
# the lists by their names (windows, package, web, cluster) for their own work.
# run.sh asks for play (and video where there is no display); test.sh for test.
# The installing itself (scripts/packages.sh) says in a line per list what
# comes, keeps apt's output in build/setup-apt.log, waits for another apt,
# and leaves off every service the new packages switched on.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Building and playing: the compiler and build tools; SDL2 for the full-screen
# programs (with the plugin that draws a window's title bar on Wayland where the
# compositor draws none, which SDL's package only recommends), and the sound
# server's client library for their stream; GL and EGL with Mesa's software
# rasteriser, and stb's PNG writer, for tarnwick-capture.
# shellcheck disable=SC2034 # the lists are read by name (declare -n), which shellcheck cannot follow
{
play=(
  g++ cmake ninja-build pkg-config
  libsdl2-dev libdecor-0-plugin-1-cairo libpulse-dev
  libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri libstb-dev
)
# Videos: tarnwick-capture --video, and run.sh without a display, encode
# through ffmpeg's command-line program.
video=(ffmpeg)
# The tests and benchmarks: GoogleTest, Google Benchmark, the Khronos
# reference compiler for the shader text; the end-to-end runs' virtual
# display, key presses, close requests and screenshots, their sound servers
# (PulseAudio; PipeWire with its session manager, its PulseAudio service and
# a session bus, and its client library for the tests' recorder of a sink)
# and Wayland compositor; the fresh-root check's maker of
# Debian roots; the property tests of the cluster script's readings; the
# check of the shell scripts (and, below, libFuzzer for the parsers' fuzz
# targets).
test=(
  googletest libgtest-dev libbenchmark-dev glslang-tools
  xvfb xdotool python3-xlib imagemagick pulseaudio pulseaudio-utils python3-numpy
  pipewire pipewire-pulse wireplumber dbus-daemon libpipewire-0.3-dev weston
  mmdebstrap python3-hypothesis shellcheck
)
# The Windows programs (tests/windows, the Windows download): the cross
# compiler, zip (and unzip for its test), git (the download is dated by the
# last commit), and for their runs under Wine,
# Mesa's GL through GLX and the X libraries Wine loads.
windows=(
  g++-mingw-w64-x86-64-posix zip unzip git wine64 libgl1 libglx-mesa0
  libxrandr2 libxi6 libxcursor1 libxfixes3 libxinerama1 libxrender1 libxxf86vm1 libxcomposite1
)
# The Debian package and its checks (tests/package): manual pages from --help,
# the package's dependencies (dpkg-shlibdeps), lintian, the desktop entries'
# check, man to render the pages.
package=(help2man dpkg-dev lintian desktop-file-utils man-db)
}
# The clang whose WebAssembly target the release has whole (its C and C++
# libraries and linker come in versions of their own): the one place where
# package names differ between releases. A release not named here gets the
# newest of these that apt offers.
wasm_llvm_versions=(19 14)
# (The release is read under the set-up's test seam, TARNWICK_SETUP_SYSROOT: see packages.sh.)
# shellcheck source=/dev/null # the machine's os-release, not the project's
case $(. "${TARNWICK_SETUP_SYSROOT:-}/etc/os-release" 2>/dev/null && echo "${VERSION_CODENAME:-}") in
  bookworm) llvm=14 ;; # Debian 12
  trixie) llvm=19 ;;   # Debian 13
  *)
    llvm=
    for v in "${wasm_llvm_versions[@]}"; do
      if apt-cache show "libclang-rt-$v-dev-wasm32" >/dev/null 2>&1; then llvm=$v; break; fi
    done
    ;;
esac
wasm_clang=()
[ -z "$llvm" ] ||
  wasm_clang=("clang-$llvm" wasi-libc "libclang-rt-$llvm-dev-wasm32" "libc++-$llvm-dev-wasm32" "libc++abi-$llvm-dev-wasm32" "lld-$llvm")
# The same clang builds the fuzz targets, with its libFuzzer (tests/fuzz).
[ -z "$llvm" ] || test+=("clang-$llvm" "libclang-rt-$llvm-dev")
# The browser build: clang for WebAssembly with its C and C++ libraries and
# linker, node, and the page's three browser engines: a headless Chromium
# driven through its debugging socket, Firefox ESR through its WebDriver BiDi
# socket, WebKitGTK's MiniBrowser (in libwebkit2gtk) through WebKitWebDriver,
# GStreamer's base and good plugins for WebKit's sound (to PulseAudio); the
# last two in windows on Xvfb with a PulseAudio sound server (the test list).
# shellcheck disable=SC2034 # read by name (declare -n), which shellcheck cannot follow
web=(
  "${wasm_clang[@]}"
  nodejs chromium python3-websocket
  firefox-esr webkit2gtk-driver libwebkit2gtk-4.1-0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  xvfb pulseaudio pulseaudio-utils
)
# The cluster capture's test (tests/cluster): a one-machine Slurm cluster, its
# controller, its node daemon and the commands that submit and query jobs.
# shellcheck disable=SC2034 # read by name (declare -n), which shellcheck cannot follow
cluster=(slurmctld slurmd slurm-client)

# The lists, in the order they are installed; a purpose names one of them
# (with play), or play, video or test.
all_lists=(play video test windows package web cluster)
. "$root/scripts/packages.sh"

purposes=("$@")
((${#purposes[@]})) || purposes=(play)
lists=()
for purpose in "${purposes[@]}"; do
  if [ -z "$llvm" ] && { [ "$purpose" = web ] || [ "$purpose" = test ]; }; then
    echo "setup: this release offers no clang with a whole WebAssembly target (looked for versions ${wasm_llvm_versions[*]}): the web page is neither built nor tested" >&2
  fi
  case "$purpose" in
    play) lists+=(play) ;;
    video) lists+=(play video) ;;
    test) lists+=("${all_lists[@]}") ;;
    *)
      if [[ " ${all_lists[*]} " != *" $purpose "* ]]; then
        echo "setup: no purpose '$purpose': choose play, video, test, windows, package, web or cluster" >&2
        exit 2
      fi
      lists+=(play "$purpose")
      ;;
  esac
done

# One query for all: the packages dpkg knows as installed. Each list keeps
# its missing packages (in missing_LIST) that no list before it has taken.
mapfile -t installed < <(installed_packages)
taken=" ${installed[*]} " wanting=()
for list in "${all_lists[@]}"; do
  [[ " ${lists[*]} " == *" $list "* ]] || continue
  declare -n packages=$list
  declare -a "missing_$list=()"
  declare -n missing=missing_$list
  for p in "${packages[@]}"; do
    [[ "$taken" == *" $p "* ]] || { missing+=("$p"); taken+="$p "; }
  done
  ((${#missing[@]} == 0)) || wanting+=("missing_$list")
  unset -n packages missing
done

if ((${#wanting[@]})); then
  if ! packages_choose_root; then
    missing_all=${taken#" ${installed[*]} "}
    echo "setup: this user is neither root nor allowed sudo, and Debian packages are missing: have them installed (apt-get install --no-install-recommends ${missing_all% }), or run this as root, then again" >&2
    exit 1
  fi
  mkdir -p "$root/build"
  # The start block that packages_install puts up goes on every path.
  trap packages_release EXIT
  trap 'exit $((128 + $(kill -l INT)))' INT
  trap 'exit $((128 + $(kill -l TERM)))' TERM
  packages_install "$root/build/setup-apt.log" "${wanting[@]}" || exit 1
fi
