#!/bin/bash
# scripts/setup.sh on a pretend machine (tests/setup/fake_system.sh as
# apt-get, apt-cache, dpkg, dpkg-query, systemctl, update-rc.d, id, sudo
# and cmake): what it says, which services it switches off again and which it
# leaves alone, how it reads apt's progress while the packages' scripts
# print, its wait for apt's lock, its mending of a half-done dpkg, the
# package names it takes by release, a stop while it installs, and its
# errors; and what scripts/build.sh asks of cmake.
#
#   setup_test.sh SOURCE_DIR
set -u
source_dir=$1
here=$(dirname -- "$(realpath -- "$0")")
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
trap 'exit 1' INT TERM HUP
. "$here/../checks.sh"
has() { grep -qxF -- "$1" "$2"; }
lacks() { ! grep -qxF -- "$1" "$2"; }
said() { grep -qE -- "$1" "$work/out"; }
not() { ! "$@"; }

# A copy of the scripts (the log goes to its build/), the fakes first on PATH.
# shellcheck disable=SC2016 # the packages' scripts are text here, expanded when the fake runs them
machine() {
    rm -rf -- "${work:?}"/{tree,root,state,bin}
    mkdir -p "$work/tree/scripts" "$work/root/etc/rc2.d" "$work/root/run/systemd/system" "$work/bin" \
        "$work/state/deps" "$work/state/files" "$work/state/postinst"
    cp "$source_dir"/scripts/setup.sh "$source_dir"/scripts/packages.sh "$work/tree/scripts/"
    for tool in apt-get apt-cache dpkg dpkg-query systemctl update-rc.d id sudo cmake; do ln -s "$here/fake_system.sh" "$work/bin/$tool"; done
    touch "$work/state/installed" "$work/state/enabled" "$work/state/user-enabled" "$work/state/active" "$work/state/calls"
    local s=$work/state
    echo VERSION_CODENAME=bookworm >"$work/root/etc/os-release"
    # Before: man-db installed with its timer on, ssh running, and a munge
    # service of the person's own enabled.
    printf '%s\n' man-db ssh >"$s/installed"
    printf '%s\n' man-db.timer ssh.service munge.service >"$s/enabled"
    echo ssh.service >"$s/active"
    printf '%s\n' munge slurm-wlm-basic-plugins >"$s/deps/slurmd"
    echo slurm-wlm-basic-plugins >"$s/deps/slurmctld"
    printf '%s\n' /etc/init.d/slurmd /lib/systemd/system/slurmd.service >"$s/files/slurmd"
    printf '%s\n' /lib/systemd/system/slurmctld.service >"$s/files/slurmctld"
    printf '%s\n' /etc/init.d/munge /lib/systemd/system/munge.service >"$s/files/munge"
    printf '%s\n' /usr/lib/systemd/user/pulseaudio.service /usr/lib/systemd/user/pulseaudio.socket \
        /usr/lib/systemd/user/pulseaudio-x11.service /lib/systemd/system/pulseaudio-enable-autospawn.service \
        /etc/init.d/pulseaudio-enable-autospawn >"$s/files/pulseaudio"
    printf '%s\n' /lib/systemd/system/man-db.timer >"$s/files/man-db"
    # What the packages' scripts do: enable their units and ask to start
    # them; slurmctld's socket-like start needs no asking.
    echo 'systemctl enable slurmd.service; ln -s ../init.d/slurmd "$root/etc/rc2.d/S01slurmd"; start slurmd.service' \
        >"$s/postinst/slurmd"
    echo 'systemctl enable slurmctld.service; echo slurmctld.service >>"$state/active"' >"$s/postinst/slurmctld"
    # munge's prints as it goes, on both outputs, as packages' scripts do.
    printf '%s\n' 'set -e' 'echo "Generating a pseudo-random key using /dev/urandom"' \
        'echo "debconf: delaying package configuration, since apt-utils is not installed" >&2' \
        'echo "invoke-rc.d: could not determine current runlevel" >&2' 'start munge.service' >"$s/postinst/munge"
    echo 'systemctl --global enable pulseaudio.service pulseaudio.socket
          ln -s ../init.d/pulseaudio-enable-autospawn "$root/etc/rc2.d/S01pulseaudio-enable-autospawn"' \
        >"$s/postinst/pulseaudio"
}
run_setup() {
    PATH=$work/bin:$PATH FAKE_STATE=$work/state TARNWICK_SETUP_SYSROOT=$work/root \
        bash "$work/tree/scripts/setup.sh" "$@" >"$work/out" 2>&1
}

# Everything for the tests, on a machine with systemd, another apt holding
# the lock for the first try.
machine
echo 1 >"$work/state/lock-held"
run_setup test
status=$?
cat "$work/out"
s=$work/state
check "setup succeeds" [ $status -eq 0 ]
check "one line per list, naming its packages, the count and the download" \
    said '^setup: for cluster: slurmctld slurmd slurm-client \(5 packages with what they need, 1\.2 MB to download\)$'
check "the lock: one line saying whose" \
    [ "$(grep -c '^setup: waiting for another apt or dpkg to finish (the lock is held by process 4242 (unattended-upgr))$' "$work/out")" -eq 1 ]
check "then it installs" has slurmd "$s/installed"
check "no start was allowed while installing" lacks slurmd.service "$s/active"
check "the new packages' units are disabled" [ -z "$(grep -xE 'slurmd.service|slurmctld.service' "$s/enabled")" ]
check "every user's new units are disabled" [ ! -s "$s/user-enabled" ]
check "a new service that started anyway is stopped" lacks slurmctld.service "$s/active"
check "a new init script's start link is turned off" [ -L "$work/root/etc/rc2.d/K01pulseaudio-enable-autospawn" \
    -a ! -L "$work/root/etc/rc2.d/S01pulseaudio-enable-autospawn" ]
check "a unit the person had enabled is left alone (munge)" has munge.service "$s/enabled"
check "a unit of a package installed before is left alone (man-db)" has man-db.timer "$s/enabled"
check "a running service of the person's is left alone (ssh)" has ssh.service "$s/active"
check "systemctl was never asked about those" [ -z "$(grep -E '^systemctl (disable|stop).*(munge|man-db|ssh)' "$s/calls")" ]
check "policy-rc.d was asked, and is gone" [ "$(grep -c '^policy-rc.d was asked' "$s/calls")" -ge 1 -a ! -e "$work/root/usr/sbin/policy-rc.d" ]
check "one line names what was switched off" \
    said '^setup: left off what the new packages had switched on: slurmctld.service slurmd.service pulseaudio.service \(every user.s\) pulseaudio.socket \(every user.s\) pulseaudio-enable-autospawn \(init script\); services enabled before are as they were$'
check "the last line names the log" said "^setup: installed [0-9]+ packages in 0m[0-9]+s; apt's whole output is in $work/tree/build/setup-apt.log$"
check "the log holds apt's output" grep -q '^Setting up slurmd (1.0) ...$' "$work/tree/build/setup-apt.log"
check "apt's chatter is not shown" not said '^Setting up'
check "a package's script that prints goes on" has munge "$s/installed"
check "and what it printed reaches the log, both outputs" [ "$(grep -cE '^(Generating a pseudo-random key|debconf: delaying|invoke-rc.d: could not)' \
    "$work/tree/build/setup-apt.log")" -eq 3 ]
check "Debian 12's clang for the fuzz targets, with libFuzzer" said '^setup: for test: .* clang-14 libclang-rt-14-dev \('
check "and for the page" said '^setup: for web: wasi-libc libclang-rt-14-dev-wasm32 .* lld-14 nodejs'
check "no line for a dpkg that was whole" not said 'half-done'
check "progress: a line at each quarter, here" [ "$(grep -c '^setup: installing [0-9]*%$' "$work/out")" -eq 5 ]
check "16 lines in all" [ "$(wc -l <"$work/out")" -eq 16 ]

# A machine with its own policy-rc.d keeps it; nothing missing, no apt.
machine
mkdir -p "$work/root/usr/sbin"
printf '#!/bin/sh\nexit 101\n' >"$work/root/usr/sbin/policy-rc.d"
chmod +x "$work/root/usr/sbin/policy-rc.d"
run_setup cluster
check "the machine's own policy-rc.d stays" cmp -s "$work/root/usr/sbin/policy-rc.d" <(printf '#!/bin/sh\nexit 101\n')
: >"$s/calls"
run_setup cluster
check "nothing missing: apt is not called" not grep -q '^apt-get' "$s/calls"

# No systemd, and the machine's own policy-rc.d lets services start: the
# new init script that runs is stopped and its start link turned off.
machine
rm -r "$work/root/run/systemd/system"
mkdir -p "$work/root/usr/sbin" "$work/root/etc/init.d"
printf '#!/bin/sh\nexit 0\n' >"$work/root/usr/sbin/policy-rc.d"
# shellcheck disable=SC2016 # the init script's own argument
printf '#!/bin/sh\necho "init.d/slurmd $1" >>"%s"\n[ "$1" != status ] || [ -e "%s" ]\n' "$s/calls" "$s/slurmd-runs" \
    >"$work/root/etc/init.d/slurmd"
chmod +x "$work/root/usr/sbin/policy-rc.d" "$work/root/etc/init.d/slurmd"
touch "$s/slurmd-runs"
run_setup cluster
check "a running new init script is stopped" grep -qx 'init.d/slurmd stop' "$s/calls"
check "and its start link turned off" [ -L "$work/root/etc/rc2.d/K01slurmd" -a ! -L "$work/root/etc/rc2.d/S01slurmd" ]
check "the line names it" said '^setup: left off what .*slurmd\.service'
check "the machine's policy-rc.d is its own still" cmp -s "$work/root/usr/sbin/policy-rc.d" <(printf '#!/bin/sh\nexit 0\n')

# A dpkg left half-done by an install cut short: finished first, with a line.
machine
printf '%s\n' "The following packages are only half configured, probably due to problems" \
    "configuring them the first time.  The configuration should be retried using" \
    "dpkg --configure <package> or the configure menu option in dselect:" \
    " fontconfig           generic font configuration library - support binaries" \
    " libpango-1.0-0:amd64 Layout and rendering of internationalized text" >"$s/audit"
run_setup cluster
status=$?
check "a half-done dpkg: set-up succeeds ($status)" [ $status -eq 0 ]
check "one line says it is mended" \
    said '^setup: dpkg was left half-done \(2 packages\); finishing it with dpkg --configure -a$'
check "dpkg --configure -a ran before apt installed" \
    [ "$(grep -nE '^(dpkg --configure -a|apt-get .* install )' "$s/calls" | head -n 1 | cut -d: -f2-)" = "dpkg --configure -a" ]
check "then it installs" has slurmd "$s/installed"

# The package names that differ between releases: Debian 13's clang, and a
# release with none of those named gets the newest apt offers, or one line.
machine
echo VERSION_CODENAME=trixie >"$work/root/etc/os-release"
run_setup web
check "Debian 13's clang for the page" said '^setup: for web: clang-19 wasi-libc libclang-rt-19-dev-wasm32 libc\+\+-19-dev-wasm32 libc\+\+abi-19-dev-wasm32 lld-19 nodejs'
machine
echo VERSION_CODENAME=forky >"$work/root/etc/os-release"
echo libclang-rt-14-dev-wasm32 >"$s/known"
run_setup web
check "another release: the newest apt offers" said '^setup: for web: clang-14 .*lld-14 nodejs'
machine
echo VERSION_CODENAME=plucky >"$work/root/etc/os-release"
run_setup web
status=$?
check "no such clang at all: one line" [ "$(grep -c 'no clang with a whole WebAssembly target' "$work/out")" -eq 1 ]
check "and the rest is set up ($status)" [ $status -eq 0 ]
check "...without the clang" said '^setup: for web: nodejs chromium'

# apt fails: its errors whole but for its known chatter, the log named, the
# start block removed.
machine
printf '%s\n' "dpkg: error processing package slurmd (--configure):" \
    " installed slurmd package post-installation script subprocess returned error exit status 1" \
    "E: Sub-process /usr/bin/dpkg returned an error code (1)" >"$s/install-error"
cp "$s/install-error" "$s/errors-shown"
echo "debconf: delaying package configuration, since apt-utils is not installed" >>"$s/install-error"
run_setup cluster
status=$?
check "a failed install fails ($status)" [ $status -ne 0 ]
check "apt's errors are shown whole" grep -qF -f "$s/errors-shown" "$work/out"
check "its chatter is not" not said '^debconf:'
check "but kept in the log" grep -q '^debconf: delaying' "$work/tree/build/setup-apt.log"
check "and the log is named" said "^setup: apt-get install failed \(status 100\); its whole output is in $work/tree/build/setup-apt.log$"
check "policy-rc.d is gone" [ ! -e "$work/root/usr/sbin/policy-rc.d" ]

# Stopped by SIGTERM while apt installs: the start block goes all the same
# (the set-up's own trap calls packages_release), and the status names the signal.
machine
# shellcheck disable=SC2016 # the package's script expands it when the fake runs it
echo 'kill -TERM "$(cat "$state/setup-pid")"' >"$s/postinst/slurmd"
PATH=$work/bin:$PATH FAKE_STATE=$work/state TARNWICK_SETUP_SYSROOT=$work/root \
    bash -c 'echo $$ >"$1"; exec bash "$2" cluster' - "$s/setup-pid" "$work/tree/scripts/setup.sh" >"$work/out" 2>&1
status=$?
check "stopped while installing: status 143 ($status)" [ $status -eq 143 ]
check "...the policy-rc.d was there, and is gone" \
    [ "$(grep -c '^policy-rc.d was asked' "$s/calls")" -ge 1 -a ! -e "$work/root/usr/sbin/policy-rc.d" ]

# On a terminal (script(1) gives one): the progress as one line that
# updates, cleared at the end; the packages' scripts print all the same.
machine
PATH=$work/bin:$PATH FAKE_STATE=$work/state TARNWICK_SETUP_SYSROOT=$work/root \
    script -qefc "bash $work/tree/scripts/setup.sh cluster" /dev/null </dev/null >"$work/out" 2>&1
status=$?
check "on a terminal: set-up succeeds ($status)" [ $status -eq 0 ]
check "the progress updates one line" grep -q $'\rsetup: installing 100%  Installing munge\033\\[K\r\033\\[K' "$work/out"
check "no progress in lines there" not said '^setup: installing [0-9]+%$'
check "munge's script printed into the log" grep -q '^Generating a pseudo-random key' "$work/tree/build/setup-apt.log"

# A user with sudo: apt's status still comes through (sudo closes every
# descriptor past the standard three).
machine
echo 1000 >"$s/uid"
touch "$s/sudo-allowed"
run_setup cluster
status=$?
check "with sudo: set-up succeeds ($status)" [ $status -eq 0 ]
check "the progress comes through sudo" said '^setup: installing 100%$'
check "and apt ran through sudo" grep -q '^sudo env DEBIAN_FRONTEND=noninteractive sh -c' "$s/calls"

# Neither root nor sudo: one line says what to do, nothing is tried.
machine
echo 1000 >"$s/uid"
run_setup cluster
status=$?
check "no root, no sudo: fails ($status)" [ $status -eq 1 ]
check "with one line" [ "$(wc -l <"$work/out")" -eq 1 ]
check "...saying what to do" \
    said '^setup: this user is neither root nor allowed sudo, .*apt-get install --no-install-recommends g\+\+ cmake .* slurmctld slurmd slurm-client\), or run this as root'
check "and apt was not called" not grep -q '^apt-get' "$s/calls"

# A purpose it does not know, the old name of the test list among them: one
# line naming the purposes, exit 2, before anything is asked of apt.
for purpose in tests nonsense; do
    machine
    run_setup play "$purpose"
    status=$?
    check "no purpose '$purpose': exit 2 ($status)" [ $status -eq 2 ]
    check "...with one line naming the purposes" [ "$(cat "$work/out")" = \
        "setup: no purpose '$purpose': choose play, video, test, windows, package, web or cluster" ]
    check "...and apt untouched" not grep -q '^apt-get' "$s/calls"
done

# scripts/build.sh (cmake faked): a folder made new is configured for the
# programs alone; one configured before keeps its options (a full build
# stays full), --web adds the page to it, --all makes it full.
tree=$work/tree
programs="--target tarnwick-720 tarnwick-1080 tarnwick-capture tarnwick-wav"
new_folder="-S $tree -B $tree/build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCHMARKS=OFF"
build_sh() {
    machine
    cp "$source_dir/scripts/build.sh" "$tree/scripts/"
    [ "$1" = new ] || { mkdir -p "$tree/build" && touch "$tree/build/CMakeCache.txt"; }
    shift
    PATH=$work/bin:$PATH FAKE_STATE=$s TARNWICK_SETUP_SYSROOT=$work/root bash "$tree/scripts/build.sh" "$@" >"$work/out" 2>&1
}
#   OPTION | THE FOLDER (new, or configured before) | CMAKE'S CALLS, ; between
while IFS='|' read -r option folder calls; do
    build_sh "$folder" ${option:+"$option"}
    status=$?
    check "build.sh ${option:-(no option)}, folder $folder: status 0 and cmake's calls" \
        [ "$status $(cat "$s/calls")" = "0 ${calls//; /$'\n'}" ]
done <<TABLE
|new|cmake $new_folder -DTARNWICK_WEB=OFF; cmake --build $tree/build $programs
|configured|cmake --build $tree/build $programs
--web|new|cmake $new_folder -DTARNWICK_WEB=ON; cmake --build $tree/build $programs tarnwick-html
--web|configured|cmake -S $tree -B $tree/build -DTARNWICK_WEB=ON; cmake --build $tree/build $programs tarnwick-html
--all|configured|cmake -S $tree -B $tree/build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=ON -DTARNWICK_BENCHMARKS=ON -DTARNWICK_WEB=ON; cmake --build $tree/build
TABLE
build_sh new --tests
status=$?
check "build.sh with an option it does not know: exit 2 ($status)" [ $status -eq 2 ]
check "...with one line" [ "$(cat "$work/out")" = "build: no option '--tests': give --web, --all, or nothing for the programs" ]
check "...and no cmake" [ ! -s "$s/calls" ]

checks_end
