#!/usr/bin/env bash
# The Windows programs, checked from the native build by CTest
# (tests/windows/CMakeLists.txt): built with mingw-w64, their imports, and
# runs under Wine on a private X display (Xvfb) with Mesa's OpenGL.
#
#   windows_test.sh build SOURCE_DIR BUILD_DIR NATIVE_DIR
#                                                     configure (once) and build the cross build, its
#                                                     icon drawn by NATIVE_DIR's tarnwick-capture and
#                                                     tarnwick-icon (built there already)
#   windows_test.sh imports EXE DLL...                EXE imports exactly these DLLs and a C runtime
#   windows_test.sh resources EXE gui|console VERSION COPYRIGHT SIZE...
#                                                     the subsystem, the manifest, the version block
#                                                     and the icon's sizes (pe_resources.py)
#   windows_test.sh prefix-setup                      a fresh Wine prefix and the homes of the runs
#   windows_test.sh prefix-cleanup                    the prefix's server stopped, the prefix removed
#   windows_test.sh song-end PIECE.exe                on a desktop without its mode, plays to the song's
#                                                     end by itself; a screenshot shows the scene
#   windows_test.sh escape PIECE.exe                  in its mode, given a file as a dropped file is:
#                                                     plays; Escape pressed and released ends it
#   windows_test.sh scale PIECE.exe                   in its mode: the picture is drawn below the build's
#                                                     size (--stats names the scales); Escape ends it
#   windows_test.sh no-audio PIECE.exe                without an audio device: one line naming it, exit
#                                                     code 1
#   windows_test.sh no-window PIECE.exe               with no X display for Wine: no window, one line
#                                                     naming it, exit code 1
#   windows_test.sh old-gl PIECE.exe                  with an OpenGL that lacks separable programs: one
#                                                     line naming what is missing, exit code 1
#   windows_test.sh wav WAV.exe OUT.wav               the song written by the WAV export under Wine,
#                                                     to a file and to standard output
#   windows_test.sh help EXE...                       each program's --help: the usage, and into a full
#                                                     disk one line and exit code 1
#   windows_test.sh no-console PIECE.exe              started as Explorer starts it (no console, no
#                                                     output of its own) without an audio device: the
#                                                     line in a message box titled with the program's
#                                                     name, exit code 1 once it is closed
#   windows_test.sh display-scale PIECE.exe           at a display scale of 150 %: the window covers
#                                                     every pixel, the picture of the build's size
#
# Environment for the Wine steps: TARNWICK_WINE (the wine64 binary) and
# TARNWICK_WINE_DIR (a work folder in the build tree: prefix, homes, logs,
# screenshots).
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

step=${1:-}
[ -n "$step" ] || fail "no step given (see the usage at the top of $0)"
shift

# ---------------------------------------------------------------- the build

if [ "$step" = build ]; then
  source_dir=$1 build_dir=$2 native_dir=$3
  # Configured again where an earlier configure named another native build
  # (or none, and so built the tools a second time in native-tools/).
  if ! grep -qxF "TARNWICK_NATIVE_BUILD:PATH=$native_dir" "$build_dir/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" -DTARNWICK_NATIVE_BUILD="$native_dir"
  fi
  # The zip is dated by the last commit, which no file it is made from
  # tells of: made anew each build, so it carries today's.
  rm -f "$build_dir/tarnwick-windows.zip"
  cmake --build "$build_dir"
  exit 0
fi

if [ "$step" = imports ]; then
  exe=$1
  shift
  [ -f "$exe" ] || fail "$exe is missing"
  dump=$(x86_64-w64-mingw32-objdump -p "$exe")
  mapfile -t imported < <(awk '/DLL Name:/ {print $3}' <<<"$dump" | sort -uf)
  echo "$(basename "$exe"): $(stat -c %s "$exe") bytes, imports ${imported[*]}"
  for dll in "${imported[@]}"; do
    lower=${dll,,}
    case "$lower" in
      msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) continue ;;
    esac
    allowed=no
    for wanted in "$@"; do [ "$lower" = "${wanted,,}" ] && allowed=yes; done
    [ $allowed = yes ] || fail "$(basename "$exe") imports $dll, which Windows does not ship or the program should not need"
  done
  for wanted in "$@"; do
    # Not through a pipe: grep -q leaving early would fail printf (pipefail).
    grep -qix "$wanted" <<<"$(printf '%s\n' "${imported[@]}")" || fail "$(basename "$exe") does not import $wanted"
  done
  grep -qiE '^(msvcrt|ucrtbase|api-ms-win-crt-.*)\.dll$' <<<"$(printf '%s\n' "${imported[@]}")" ||
    fail "$(basename "$exe") imports no C runtime"
  exit 0
fi

if [ "$step" = resources ]; then
  exe=$1
  shift
  [ -f "$exe" ] || fail "$exe is missing"
  /usr/bin/python3 "$(dirname "$0")/pe_resources.py" "$exe" "$@"
  exit
fi

# ---------------------------------------------------------------- Wine

wine=${TARNWICK_WINE:?the wine64 binary}
dir=${TARNWICK_WINE_DIR:?a work folder}
wineserver=$(dirname "$wine")/wineserver
export WINEPREFIX="$dir/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export XDG_CACHE_HOME="$dir/cache"  # Mesa's shader cache, shared by the runs
# Wine 10 says on every start when it has no runtime folder: a private one.
export XDG_RUNTIME_DIR="$dir/runtime"
unset DISPLAY
# Wine 10 (Debian 13) aborts at start when TMPDIR is set ("free(): invalid
# pointer"): its server's folder goes to /tmp, and is removed again below.
unset TMPDIR

# The prefix's server and every Wine process, ended and waited for; then the
# folder of the server's socket, which Wine leaves in /tmp: server-DEV-INODE
# of the prefix, in .wine-UID up to Wine 9 and in a wine-XXXXXX of each
# server's own since Wine 10; its parent goes too where that leaves it empty.
stop_wine_server() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  [ -d "$WINEPREFIX" ] || return 0
  local name folder
  name=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for folder in /tmp/.wine-"$(id -u)/$name" /tmp/wine-*/"$name"; do
    [ -d "$folder" ] || continue
    rm -rf -- "$folder"
    rmdir -- "${folder%/*}" 2>/dev/null || true
  done
}
# On every path out of a step, a failed one too (the piece's runs widen this).
trap stop_wine_server EXIT

# ALSA's default device, as a private home's .asoundrc: the null device takes
# the frames and reports them played, faster than real time; a card that is
# not there leaves Wine without a wave device.
audio_home="$dir/home-null-audio"
silent_home="$dir/home-no-audio"

if [ "$step" = prefix-setup ]; then
  stop_wine_server
  rm -rf "$dir"
  mkdir -p "$audio_home" "$silent_home" "$XDG_CACHE_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  echo 'pcm.!default { type null }' >"$audio_home/.asoundrc"
  echo 'pcm.!default { type hw card 99 }' >"$silent_home/.asoundrc"
  start=$SECONDS
  HOME="$audio_home" "$wine" wineboot --init >"$dir/wineboot.log" 2>&1 || fail "wineboot failed (see $dir/wineboot.log)"
  # No window manager on the test's display: Wine sizes and places the windows
  # itself, so the maximised window covers the screen.
  HOME="$audio_home" "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$dir/wineboot.log" 2>&1 ||
    fail "could not configure the prefix (see $dir/wineboot.log)"
  "$wineserver" -w
  echo "Wine prefix made in $((SECONDS - start)) s: $WINEPREFIX"
  exit 0
fi

if [ "$step" = prefix-cleanup ]; then
  stop_wine_server
  rm -rf "$WINEPREFIX"
  exit 0
fi

[ -d "$WINEPREFIX" ] || fail "no Wine prefix at $WINEPREFIX (the prefix-setup step makes it)"

if [ "$step" = wav ]; then
  # To a file, and to standard output, which must come out the same byte for
  # byte (binary mode); an output it cannot write fails with one line and
  # leaves nothing behind.
  exe=$1 out=$2
  cd "$(dirname "$out")"
  file=$(basename "$out")
  start=$SECONDS
  HOME="$audio_home" "$wine" "$exe" "$file" || fail "$(basename "$exe") under Wine exited with $?"
  [ -s "$file" ] || fail "$(basename "$exe") wrote no $out"
  echo "$(basename "$exe") under Wine wrote $out in $((SECONDS - start)) s"
  HOME="$audio_home" "$wine" "$exe" - >"$file.stdout" || fail "$(basename "$exe") - under Wine exited with $?"
  cmp "$file" "$file.stdout" || fail "the song written to standard output differs from the file"
  rm "$file.stdout"
  missing_folder() {
    status=0
    HOME="$audio_home" "$wine" "$exe" no-such-folder/song.wav 2>wav-missing-folder.err || status=$?
  }
  missing_folder
  if [ $status -ne 0 ] && [ ! -s wav-missing-folder.err ]; then
    # Seen once in a CI run (exit code 1, nothing on stderr) and never again
    # in many runs here: a fresh server for one more try, the output of both shown.
    echo "exit code $status with nothing on stderr: once more with a fresh Wine server"
    stop_wine_server
    missing_folder
  fi
  cat wav-missing-folder.err
  if [ $status -ne 1 ] || [ "$(wc -l <wav-missing-folder.err)" -ne 1 ]; then
    fail "writing into a missing folder: exit code $status, not 1 with one line"
  fi
  [ -z "$(find . -maxdepth 1 -name '.tarnwick-*')" ] || fail "a temporary file was left behind"
  stop_wine_server
  exit 0
fi

if [ "$step" = help ]; then
  for exe in "$@"; do
    name=$(basename "$exe" .exe)
    status=0
    HOME="$audio_home" "$wine" "$exe" --help >"$dir/$name-help.out" 2>"$dir/$name-help.err" || status=$?
    if [ $status -ne 0 ] || ! grep -q "^Usage: $name" "$dir/$name-help.out"; then
      fail "$name --help: exit code $status, no usage"
    fi
    status=0
    HOME="$audio_home" "$wine" "$exe" --help >/dev/full 2>"$dir/$name-help-full.err" || status=$?
    echo "$name --help into a full disk: exit code $status, $(cat "$dir/$name-help-full.err")"
    if [ $status -ne 1 ] || [ "$(wc -l <"$dir/$name-help-full.err")" -ne 1 ] ||
      ! grep -q "^$name: could not write the help text" "$dir/$name-help-full.err"; then
      fail "$name --help into a full disk: not one line and exit code 1"
    fi
  done
  exit 0
fi

# The piece: a display of its build's size on a free display number, gone with
# this script.
exe=$1
name=$(basename "$exe" .exe)
case "$name" in
  *-1080) size=1920x1080 ;;
  *) size=1280x720 ;;
esac
# The song-end run's desktop has no mode of the build's size, so the picture
# is stretched into a window of a sixteenth of the pixels, and the song, which
# the null device plays fast, still sees several frames.
[ "$step" = song-end ] && size=320x180
[ -f "$exe" ] || fail "$exe is missing"

if [ "$step" = no-window ]; then
  # Wine without a display gives the program no window to create.
  stop_wine_server
  status=0
  HOME="$audio_home" timeout 300 "$wine" "$exe" >"$dir/$name-no-window.out" 2>"$dir/$name-no-window.err" || status=$?
  stop_wine_server
  echo "$name under Wine without a display: exit code $status"
  cat "$dir/$name-no-window.err"
  [ $status -eq 1 ] || fail "$name exited with $status, not 1"
  grep -q "^$name: no window: CreateWindowExA failed" "$dir/$name-no-window.err" || fail "$name did not say that it has no window"
  exit 0
fi

# Wine's desktop process keeps the display it first met for as long as the
# prefix's server runs: each run starts and ends with the server stopped.
# Both are waited for, so that the next run meets neither the server nor the
# display of this one.
xvfb_pid='' piece_pid=''
stop() {
  [ -z "$piece_pid" ] || kill "$piece_pid" 2>/dev/null || true
  stop_wine_server
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  piece_pid='' xvfb_pid=''
}
trap stop EXIT
stop_wine_server

display_file="$dir/display.$$"
: >"$display_file"
exec {display_fd}>"$display_file"
Xvfb -displayfd "$display_fd" -screen 0 "${size}x24" -nolisten tcp -br >"$dir/xvfb-$step.log" 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start (see $dir/xvfb-$step.log)"
  sleep 0.1
done
display=":$(head -n 1 "$display_file")"
rm -f "$display_file"
[ "$display" != ":" ] || fail "Xvfb named no display"
for _ in $(seq 50); do
  DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb on $display ended at once (see $dir/xvfb-$step.log)"
  sleep 0.2
done

out="$dir/$name-$step.out" err="$dir/$name-$step.err"
home=$audio_home
[ "$step" = no-audio ] || [ "$step" = no-console ] && home=$silent_home

# The program's window, once it shows: by its title (--name) or, for the
# piece's untitled window, its class (--class); empty if the piece ended first.
program_window() {
  local window=
  for _ in $(seq 600); do
    kill -0 "$piece_pid" 2>/dev/null || break
    window=$(DISPLAY=$display xdotool search --onlyvisible "$1" "$name" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.2
  done
  echo "$window"
}

if [ "$step" = no-console ]; then
  # Explorer's way: start hands the program no console and no standard
  # handles. Without an audio output the piece fails; its line is in a box.
  # start /wait returns the program's exit code, which wait reads.
  DISPLAY=$display HOME=$home "$wine" start /wait /unix "$exe" >"$out" 2>"$err" &
  piece_pid=$!
  box=$(program_window --name)
  [ -n "$box" ] || fail "$name showed no message box"
  sleep 1
  DISPLAY=$display import -window root "$dir/$name-message-box.png"
  echo "the box: $(DISPLAY=$display xdotool getwindowgeometry "$box" | tr -s '\n ' ' '), $dir/$name-message-box.png"
  # Wine takes no key sent to a window: pressed on the display, where the
  # box has the focus.
  DISPLAY=$display xdotool key Return
  status=0
  wait "$piece_pid" || status=$?
  piece_pid=
  echo "$name after its box was closed: exit code $status"
  [ "$status" -eq 1 ] || fail "$name exited with $status, not 1"
  ! grep -q "no audio output" "$out" "$err" || fail "the line went to a stream, not to the box"
  exit 0
fi

if [ "$step" = display-scale ]; then
  # Windows' display scale at 150 %, for this run only.
  HOME=$home "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 ||
    fail "could not set the display scale"
  trap 'stop; HOME=$home "$wine" reg delete "HKCU\\Control Panel\\Desktop" /v LogPixels /f >/dev/null 2>&1 || true; stop_wine_server' EXIT
  "$wineserver" -w
fi
if [ "$step" = old-gl ]; then
  # Mesa's OpenGL 3.3 without separable programs: no glCreateShaderProgramv.
  export MESA_GL_VERSION_OVERRIDE=3.3COMPAT MESA_EXTENSION_OVERRIDE=-GL_ARB_separate_shader_objects
fi
# What Windows passes for a file dropped on the program: its path.
dropped=()
[ "$step" = escape ] && dropped=('C:\users\Public\a dropped file.txt')
[ "$step" = display-scale ] && dropped=(--exact)
start=$SECONDS
# Wine's own diagnostics stay on: they name what Wine could not reach.
DISPLAY=$display HOME=$home WINEDEBUG=-all,err+winediag timeout 900 "$wine" "$exe" --stats "${dropped[@]}" >"$out" 2>"$err" &
piece_pid=$!

running() { kill -0 "$piece_pid" 2>/dev/null; }

# Waits for the piece to end with the exit code given.
finish() {
  local status=0
  wait "$piece_pid" || status=$?
  piece_pid=
  echo "$name under Wine on $display ($size): exit code $status after $((SECONDS - start)) s"
  cat "$out" "$err"
  # Wine that could not load its display driver never showed the program
  # anything: a fault of the test's machine, not of the piece. Once, the
  # whole step again on a new display and server.
  if grep -q 'winediag:nodrv_CreateWindow' "$err" && [ -z "${TARNWICK_WINE_RETRIED:-}" ]; then
    kill -0 "$xvfb_pid" 2>/dev/null || echo "(Xvfb on $display had ended: $(tail -n 3 "$dir/xvfb-$step.log"))"
    echo "Wine could not reach the display $display: the step once more"
    stop
    TARNWICK_WINE_RETRIED=1 exec bash "$0" "$step" "$exe"
  fi
  [ $status -eq "$1" ] || fail "$name exited with $status, not $1"
}

case "$step" in
  song-end)
    # The frames until the song's end, photographed as they come; the
    # brightest photograph is kept. A scene is neither black nor a flat fill
    # (the picture's grain alone varies it).
    shot="$dir/$name-shot.png" kept="$dir/$name-scene.png"
    best_mean=0 best_deviation=0 shots=0
    while running; do
      sleep 3
      DISPLAY=$display import -window root "$shot" 2>/dev/null || continue
      shots=$((shots + 1))
      read -r mean deviation < <(identify -format '%[fx:mean] %[fx:standard_deviation]\n' "$shot")
      if awk -v m="$mean" -v b="$best_mean" 'BEGIN { exit !(m > b) }'; then
        best_mean=$mean best_deviation=$deviation
        mv "$shot" "$kept"
      fi
    done
    rm -f "$shot"
    finish 0
    grep -q "ended by the song's end" "$out" || fail "$name did not end at the song's end"
    grep -q "^$name: the display could not switch" "$err" || fail "$name did not say that the mode is missing"
    ! grep -q "^$name: no audio output" "$err" || fail "$name found no audio output"
    echo "$shots screenshots; the brightest, $kept: mean $best_mean, standard deviation $best_deviation"
    awk -v m="$best_mean" -v d="$best_deviation" 'BEGIN { exit !(m >= 0.01 && d >= 0.002) }' ||
      fail "every screenshot of the run was black or flat"
    ;;
  escape)
    # Escape pressed and released, not held: it still counts at the next
    # query. Once the window is there, a tap every few seconds until it ends.
    taps=0
    for _ in $(seq 600); do
      running || break
      DISPLAY=$display xdotool search --class "$name" >/dev/null 2>&1 && break
      sleep 0.2
    done
    while running; do
      sleep 2
      DISPLAY=$display xdotool key Escape 2>/dev/null && taps=$((taps + 1))
      sleep 3
    done
    finish 0
    echo "$taps taps of Escape"
    grep -q "ended by Escape" "$out" || fail "$name did not end on Escape"
    ! grep -q "^$name: no audio output" "$err" || fail "$name found no audio output"
    ! grep -q "^$name: the display could not switch" "$err" || fail "$name did not switch to its mode"
    ;;
  display-scale)
    # The window covers the screen's every pixel and the picture fills it:
    # the photograph's top right quarter is no black bar. The window shows
    # before the first frame (the shader compiles meanwhile, slowly on a busy
    # machine) and the piece has dark moments: photographs until one shows
    # the picture there, for as long as the piece plays.
    window=$(program_window --class)
    [ -n "$window" ] || { finish 0; fail "$name showed no window"; }
    shot="$dir/$name-display-scale.png" corner=0 geometry='' shots=0
    while running; do
      sleep 2
      geometry=$(DISPLAY=$display xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/.*Geometry: //p')
      DISPLAY=$display import -window root "$shot" 2>/dev/null || continue
      shots=$((shots + 1))
      corner=$(convert "$shot" -gravity NorthEast -crop 50%x50%+0+0 +repage -format '%[fx:mean]' info:)
      awk -v m="$corner" 'BEGIN { exit !(m >= 0.01) }' && break
    done
    while running; do
      DISPLAY=$display xdotool key Escape 2>/dev/null || true
      sleep 3
    done
    finish 0
    echo "at 150 %: the window $geometry on a ${size} screen, the top right quarter's mean $corner in photograph $shots ($shot)"
    [ "$geometry" = "$size" ] || fail "the window is $geometry, not $size"
    awk -v m="$corner" 'BEGIN { exit !(m >= 0.01) }' || fail "the top right quarter is black: the picture does not fill the screen"
    grep -q "drawn at scale 1 in 100.0%" "$out" || fail "$name did not draw at the build's size"
    ;;
  scale)
    # Ten seconds once the window is there, then Escape taps until it ends.
    for _ in $(seq 600); do
      running || break
      DISPLAY=$display xdotool search --class "$name" >/dev/null 2>&1 && break
      sleep 0.2
    done
    sleep 10
    while running; do
      DISPLAY=$display xdotool key Escape 2>/dev/null || true
      sleep 3
    done
    finish 0
    grep -q "ended by Escape" "$out" || fail "$name did not end on Escape"
    grep -q "drawn at scale " "$out" || fail "$name did not name the scales it drew at"
    ! grep -q "drawn at scale 1 in 100.0%" "$out" || fail "$name drew every frame at the build's size"
    # Most frames below the build's size: the share at scale 1, if any, is under half.
    share=$(sed -n 's/.*drawn at scale 1 in \([0-9.]*\)%.*/\1/p' "$out")
    awk -v s="${share:-0}" 'BEGIN { exit !(s < 50) }' || fail "$name drew $share% of its frames at the build's size"
    ;;
  no-audio)
    finish 1
    grep -q "^$name: no audio output: waveOutOpen failed" "$err" || fail "$name did not say that it has no audio output"
    ! grep -q "frames in" "$out" || fail "$name drew frames without a clock"
    ;;
  old-gl)
    finish 1
    grep -q "^$name: .*no glCreateShaderProgramv" "$err" || fail "$name did not name what the OpenGL lacks"
    ! grep -q "frames in" "$out" || fail "$name drew frames without its shader"
    ;;
  *)
    fail "unknown step '$step'"
    ;;
esac
