#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need (only
# those missing), then configures and builds into build/.
# run.sh and test.sh run it first; it also works alone: bash scripts/setup.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  g++ cmake ninja-build pkg-config
  googletest libgtest-dev libbenchmark-dev
  libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri libstb-dev
  glslang-tools sox ffmpeg
  libsdl2-dev
  # the end-to-end runs: a virtual display, key presses, close requests,
  # screenshots, a sound server
  xvfb xdotool python3-xlib imagemagick pulseaudio pulseaudio-utils python3-numpy
  # the Windows programs: the cross compiler, and for their runs under Wine
  # Mesa's GL through GLX and the X libraries Wine loads
  g++-mingw-w64-x86-64-posix wine64 libgl1 libglx-mesa0
  libxrandr2 libxi6 libxcursor1 libxfixes3 libxinerama1 libxrender1 libxxf86vm1 libxcomposite1
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    apt_get=(apt-get)
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    apt_get=(sudo apt-get)
  else
    echo "setup: missing Debian packages (${missing[*]}) and neither root nor sudo is available; install them and run again" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${apt_get[@]}" update -qq
  "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build"
