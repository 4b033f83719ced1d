#!/usr/bin/env bash
# The Debian package and the Windows download as a person gets them, checked
# from the native build by CTest (tests/package/CMakeLists.txt).
#
#   package_test.sh deb CPACK CPACK_CONFIG DIR      the .deb made into DIR, unpacked into DIR/root
#   package_test.sh contents DIR                    its files: the programs, the desktop entries
#                                                   (valid), the manual pages (rendered without
#                                                   warnings, saying what --help says), the icon;
#                                                   lintian finds no error and no warning
#   package_test.sh zip-rebuilt SOURCE_DIR BUILT DIR NATIVE_DIR
#                                                   the Windows zip of the cross build BUILT
#                                                   against a clean rebuild into DIR/clean (its
#                                                   icon drawn anew by NATIVE_DIR's tools): the
#                                                   same bytes; unpacked into DIR/unzipped, its
#                                                   files, dates, line ends and sums
#
# The unpacked piece plays under the end-to-end harness (tests/shell), the
# unzipped tarnwick-720.exe under the Wine harness (tests/windows).
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

step=${1:-}
[ -n "$step" ] || fail "no step given (see the usage at the top of $0)"
shift

programs=(tarnwick-1080 tarnwick-720 tarnwick-capture tarnwick-wav tarnwick-cluster)

case "$step" in
  deb)
    cpack=$1 config=$2 dir=$3
    rm -rf "$dir"
    mkdir -p "$dir"
    "$cpack" -G DEB --config "$config" -B "$dir" >"$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log"; fail "cpack failed"; }
    debs=("$dir"/tarnwick_*_amd64.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "cpack made no single .deb in $dir"; fi
    ln -sf "${debs[0]}" "$dir/tarnwick.deb"
    dpkg-deb -x "$dir/tarnwick.deb" "$dir/root"
    echo "$(basename "${debs[0]}"): $(stat -c %s "${debs[0]}") bytes, unpacked into $dir/root"
    dpkg-deb -f "$dir/tarnwick.deb" Version Depends
    ;;

  contents)
    dir=$1 deb=$1/tarnwick.deb root=$1/root
    mapfile -t listed < <(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
    expected=(/usr/share/icons/hicolor/256x256/apps/tarnwick.png /usr/share/doc/tarnwick/README.md
      /usr/share/doc/tarnwick/copyright /usr/share/doc/tarnwick/changelog.gz)
    for program in "${programs[@]}"; do
      expected+=("/usr/bin/$program" "/usr/share/man/man1/$program.1.gz")
    done
    for program in tarnwick-1080 tarnwick-720; do
      expected+=("/usr/share/applications/$program.desktop")
    done
    for file in "${expected[@]}"; do
      # Not through a pipe: grep -q leaving early would fail printf (pipefail).
      grep -qxF -- "$file" <<<"$(printf '%s\n' "${listed[@]}")" || fail "the package lacks $file"
    done
    echo "the package holds the ${#expected[@]} files expected"

    for entry in "$root"/usr/share/applications/*.desktop; do
      desktop-file-validate "$entry" || fail "$(basename "$entry") is not a valid desktop entry"
      program=$(sed -n 's/^Exec=//p' "$entry")
      [ -x "$root/usr/bin/$program" ] || fail "$(basename "$entry") starts $program, which the package lacks"
    done

    # As lintian renders them: any warning of man or groff is printed.
    for program in "${programs[@]}"; do
      page=$root/usr/share/man/man1/$program.1.gz
      warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
      [ -z "$warnings" ] || fail "man warns about $program.1: $warnings"
      # Every word of --help is on the page (help2man may add to it; its
      # usage lines are the page's synopsis, without "Usage:" and "or:").
      LC_ALL=C.UTF-8 MANWIDTH=4000 man -l "$page" 2>/dev/null | col -b >"$dir/$program.page"
      "$root/usr/bin/$program" --help >"$dir/$program.help"
      /usr/bin/python3 - "$dir/$program.help" "$dir/$program.page" <<'PY' || fail "the manual page of $program does not say what its --help says"
import sys
words = lambda path: [w.lower() for w in open(path, encoding="utf-8").read().replace("\u2010", "-").split()]
page = set(words(sys.argv[2]))
missing = sorted({w for w in words(sys.argv[1]) if w not in page and w not in ("usage:", "or:")})
if missing:
    print("not on the page:", " ".join(missing))
    sys.exit(1)
PY
    done
    echo "the manual pages render without warnings and hold their --help"

    read -r width height mean deviation < <(identify -format '%w %h %[fx:mean] %[fx:standard_deviation]\n' \
      "$root/usr/share/icons/hicolor/256x256/apps/tarnwick.png")
    echo "icon: ${width}x$height, mean $mean, standard deviation $deviation"
    [ "${width}x$height" = 256x256 ] || fail "the icon is ${width}x$height, not 256x256"
    awk -v m="$mean" -v d="$deviation" 'BEGIN { exit !(m >= 0.05 && d >= 0.02) }' || fail "the icon is dark or flat"

    # Its exit code also counts warnings: the tags are read instead.
    lintian --tag-display-limit 0 "$deb" >"$dir/lintian.log" 2>&1 || true
    grep -v 'running with root privileges' "$dir/lintian.log" || true
    ! grep -q '^[EW]: ' "$dir/lintian.log" || fail "lintian reports errors or warnings"
    grep -q '^[EW]: ' "$dir/lintian.log" || echo "lintian: no errors, no warnings"
    ;;

  zip-rebuilt)
    source_dir=$1 built=$2 dir=$3 native_dir=$4
    rm -rf "$dir"
    mkdir -p "$dir"
    start=$SECONDS
    cmake -S "$source_dir" -B "$dir/clean" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" -DTARNWICK_NATIVE_BUILD="$native_dir" \
      >"$dir/configure.log" ||
      fail "configuring the clean cross build failed (see $dir/configure.log)"
    cmake --build "$dir/clean" --target tarnwick-windows-zip >"$dir/build.log" ||
      { tail -n 20 "$dir/build.log"; fail "the clean cross build failed"; }
    echo "clean cross build and its zip: $((SECONDS - start)) s"
    for exe in shell/tarnwick-1080.exe shell/tarnwick-720.exe tools/wav/tarnwick-wav.exe; do
      cmp "$built/$exe" "$dir/clean/$exe" || fail "the clean rebuild made a different $(basename "$exe")"
    done
    cmp "$built/tarnwick-windows.zip" "$dir/clean/tarnwick-windows.zip" || fail "the clean rebuild made a different zip"
    echo "the run's build and a clean rebuild made the same programs and the same zip ($(stat -c %s "$built/tarnwick-windows.zip") bytes)"

    zip=$built/tarnwick-windows.zip
    mapfile -t entries < <(unzip -Z1 "$zip")
    wanted=(tarnwick/README.txt tarnwick/SHA256SUMS.txt tarnwick/tarnwick-1080.exe tarnwick/tarnwick-720.exe
      tarnwick/tarnwick-wav.exe)
    [ "${entries[*]}" = "${wanted[*]}" ] || fail "the zip holds ${entries[*]}, not ${wanted[*]} in this order"
    # Every entry dated by the last commit (zip keeps two-second steps).
    commit=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null)}
    [ -n "$commit" ] || fail "nothing dates the zip: no SOURCE_DATE_EPOCH, and no git or no commit in $source_dir"
    want=$(TZ=UTC date -d "@$((commit - commit % 2))" +%Y%m%d.%H%M%S)
    dates=$(unzip -Z -T "$zip" | awk '/^-/ { print $7 }' | sort -u)
    [ "$dates" = "$want" ] || fail "the zip's dates are $dates, not the last commit's $want"
    mkdir "$dir/unzipped"
    unzip -q "$zip" -d "$dir/unzipped"
    cd "$dir/unzipped/tarnwick"
    for text in README.txt SHA256SUMS.txt; do
      [ "$(grep -c $'\r$' "$text")" -eq "$(wc -l <"$text")" ] || fail "$text has line ends other than CRLF"
    done
    tr -d '\r' <SHA256SUMS.txt | sha256sum --strict -c - || fail "the sums do not match the files"
    [ "$(wc -l <SHA256SUMS.txt)" -eq 4 ] || fail "SHA256SUMS.txt does not list the other four files"
    ;;

  *)
    fail "unknown step '$step'"
    ;;
esac
