#!/usr/bin/env bash
# Tries the README's two commands as a newcomer would on a fresh Debian
# machine: in a minbase root made by mmdebstrap (apt, dpkg and bash; git, to
# get the project) from the machine's own Debian mirrors and apt settings,
# with the project's last commit cloned into the home folder, run with no
# terminal (or, --terminal, on one), as root or (--user) as a user with sudo.
#
#   bash scripts/fresh-root-check.sh [--quick | --once] [--user] [--terminal] [--logs DIR] [RELEASE]
#
# RELEASE: bookworm (12) or trixie (13), the releases the set-up supports;
# the machine's own by default.
# In full: run.sh until the video is drawing, then Ctrl-C (typed, on a
# terminal); then test.sh, twice (--once: once, half the time). --quick:
# setup.sh play, build.sh and the built program's --help (the test command's
# guard). --logs keeps each step's whole output in DIR. It checks that the
# builds give no compiler warning; then that dpkg --audit is empty, that
# nothing is left in /tmp, /var/tmp or the home folder (the project's folder
# aside), that no process is left running and that no service is enabled
# that was not before, and prints the times. Needs root (the root's mounts)
# and takes from minutes (--quick) to about 20 minutes (--once) on 2 cores;
# the root is removed at the end, the packages its apt downloaded are kept in
# build/fresh-root-apt for the next check. Two checks (two releases, or as
# root and as a user) can run side by side.
# Exit status: 0 all passed, 1 a step or check failed, 2 bad command line,
# 77 this machine cannot make a root.
set -euo pipefail
project="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

quick=no passes="1 2" as_user=no terminal=no release='' logs=''
while (($#)); do
  arg=$1
  shift
  case $arg in
    --quick) quick=yes ;;
    --once) passes=1 ;;
    --logs) logs=${1:?--logs needs a folder}; shift; mkdir -p "$logs" ;;
    --user) as_user=yes ;;
    --terminal) terminal=yes ;;
    12 | bookworm) release=bookworm ;;
    13 | trixie) release=trixie ;;
    *) echo "fresh-root: no option or release '$arg': give --quick, --once, --user, --terminal, --logs DIR, bookworm (12) or trixie (13)" >&2; exit 2 ;;
  esac
done
[ -n "$release" ] || release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
case $release in
  bookworm) version=12 ;;
  trixie) version=13 ;;
  *) echo "fresh-root: this machine runs ${release:-an unknown release}; name bookworm (12) or trixie (13)" >&2; exit 2 ;;
esac

say() { echo "fresh-root: $*"; }
cannot() { say "cannot make a root here, skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || cannot "it needs root rights (run it as root, or with sudo)"
command -v mmdebstrap >/dev/null || cannot "mmdebstrap is missing (Debian package mmdebstrap; bash scripts/setup.sh test installs it)"
unshare --mount --pid --fork true 2>/dev/null || cannot "no mount and process namespaces (unshare failed)"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-fresh-root.XXXXXX")
inside=  # the namespace running a step: ended, with all in it, before the root goes
end() {
  # Killed outright: unshare passes other signals on to the namespace's
  # first process, which as its init ignores them.
  if [ -n "$inside" ]; then
    kill -KILL "$inside" 2>/dev/null || true
    wait "$inside" 2>/dev/null || true
  fi
  rm -rf --one-file-system -- "$work"
}
trap end EXIT
trap 'exit $((128 + $(kill -l INT)))' INT
trap 'exit $((128 + $(kill -l TERM)))' TERM HUP
root=$work/root
failures=0
failed() { say "FAILED: $*"; failures=$((failures + 1)); }
seconds_since() { echo $((SECONDS - $1)); }

# The machine's own mirrors (the first of each kind its sources name, else
# Debian's), for the release asked; its Acquire settings (a proxy, the
# validity of a snapshot) as they are.
uri_of() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -oE 'https?://[^ ]+' | sed 's|/$||' | grep -E "$1\$" | head -n 1
}
mirror=$(uri_of '/debian') || true
security=$(uri_of '/debian-security') || true
mirror=${mirror:-http://deb.debian.org/debian}
security=${security:-http://deb.debian.org/debian-security}
aptopts=()
for file in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
  [ -f "$file" ] || continue
  # Only files that set nothing but Acquire:: (network and validity).
  if grep -qE '^[[:space:]]*Acquire::' "$file" &&
    ! grep -vE '^[[:space:]]*(//|#|$|Acquire::|\}|[^:]*;[[:space:]]*$)' "$file" | grep -q .; then
    aptopts+=(--aptopt="$file")
  fi
done

user=root home=/root
[ $as_user = no ] || { user=newcomer home=/home/newcomer; }
# The packages the root's apt downloads, kept between checks (of this
# release and user: two checks side by side share no apt lock).
apt_cache=$project/build/fresh-root-apt/$release-$user
mkdir -p "$apt_cache/partial"
start=$SECONDS
say "making a minbase root of Debian $version ($release) from $mirror"
printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s %s-security main\n' \
  "$mirror" "$release" "$mirror" "$release" "$security" "$release" |
  TMPDIR=$work mmdebstrap --quiet --variant=minbase --include="git,ca-certificates$([ $as_user = no ] || echo ,sudo)" \
    "${aptopts[@]}" "$release" "$root" - >"$work/mmdebstrap.log" 2>&1 ||
  { tail -n 20 "$work/mmdebstrap.log" >&2; say "mmdebstrap failed" >&2; exit 1; }
# The hosts an installed system knows, its own name among them (sudo looks
# it up); a minbase root has no /etc/hosts until netbase comes.
if [ -s "$root/etc/hosts" ]; then
  printf '127.0.1.1\t%s\n' "$(hostname)" >>"$root/etc/hosts"
else
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\nff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n' \
    "$(hostname)" >"$root/etc/hosts"
fi
if [ $as_user = yes ]; then
  chroot "$root" useradd --create-home --shell /bin/bash newcomer
  echo 'newcomer ALL=(ALL) NOPASSWD:ALL' >"$root/etc/sudoers.d/newcomer"
  chmod 440 "$root/etc/sudoers.d/newcomer"
fi
# The project as its user gets it: a clone of its last commit (a copy of the
# tree, build/ aside, where it is no clone).
if git -C "$project" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  git clone --quiet --no-hardlinks "$project" "$root$home/tarnwick"
else
  mkdir "$root$home/tarnwick"
  tar -C "$project" --exclude=./build -cf - . | tar -C "$root$home/tarnwick" -xf -
fi
chroot "$root" chown -R "$user:" "$home/tarnwick"
say "root made in $(seconds_since "$start") s"

# What the checks compare: the shared temporary folders and the home folder
# (the project's folder aside), the services enabled, dpkg's audit.
leftovers() {
  (cd "$root" && find tmp var/tmp "${home#/}" -mindepth 1 \( -path "${home#/}/tarnwick" -prune \) -o -print 2>/dev/null | sort)
}
# What is in the root now that was not in BEFORE (leftovers' lines), but what
# every installed Debian system has: a minbase root has no systemd until the
# set-up brings it, and its first install makes root's ~/.ssh (Debian 13),
# links the console login and the remote file systems' target; nor what
# matches the regular expression SPARE. One a line, a folder's contents left
# out.
#   new_since BEFORE NOW [SPARE]
systemd_own='^(root/\.ssh|etc/systemd/system/(getty\.target\.wants/getty@tty1\.service|multi-user\.target\.wants/remote-fs\.target))$'
new_since() {
  comm -13 <(printf '%s\n' "$1") <(printf '%s\n' "$2") | { grep -Ev "$systemd_own|${3:-^$}" || true; } |
    awk 'top == "" || index($0, top "/") != 1 { print; top = $0 }'
}
services() {
  (cd "$root" && find etc/systemd/system etc/systemd/user etc/rc2.d etc/rc3.d etc/rc4.d etc/rc5.d \
    -type l -print 2>/dev/null | grep -v '^etc/rc[2-5]\.d/K' | sort)
}
places_before=$(leftovers)
services_before=$(services)

# Runs a command line in the root as the newcomer, with no terminal (or on a
# terminal of its own, made by script(1), whose screen is the log), in
# namespaces of its own: the mounts a machine has (/proc, /sys, /dev and a
# /dev/shm of its own) vanish with it, and so does any process it leaves,
# after being named in $work/processes. Its output goes to LOG.
#   in_root LOG COMMAND          COMMAND: a bash command line
in_root() {
  local log=$1 command=$2 status=0
  # In the background, so that a signal here is acted on at once; ending
  # unshare ends its namespace's first process, and with it every other.
  # (A background command starts with SIGINT ignored: the step's Ctrl-C
  # needs it back.)
  env --default-signal=INT,QUIT unshare --mount --pid --fork --kill-child --propagation private bash -s "$root" "$user" "$home" "$command" \
    "$work/processes" "$terminal" "$apt_cache" >"$log" 2>&1 <<'INSIDE' &
root=$1 user=$2 home=$3 command=$4 processes=$5 terminal=$6 apt_cache=$7
# (No set -e here: each mount fails the step on its own, with mount's line.)
mount -t proc proc "$root/proc" || exit 1
# The packages apt downloads, kept for the next check (apt fetches into
# partial/ as its own user).
mount --bind "$apt_cache" "$root/var/cache/apt/archives" || exit 1
chroot "$root" chown _apt:root /var/cache/apt/archives/partial 2>/dev/null
mount --rbind /sys "$root/sys" || exit 1
mount --rbind /dev "$root/dev" || exit 1
mount -t tmpfs -o mode=1777 shm "$root/dev/shm" || exit 1
environment=(env -i HOME="$home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 SHELL=/bin/bash
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
line=(bash -c "cd ~/tarnwick && $command")
[ "$terminal" = no ] || line=(script --quiet --return --flush --command "cd ~/tarnwick && $command" /dev/null)
if [ "$user" = root ]; then
  chroot "$root" "${environment[@]}" TERM=xterm setsid "${line[@]}" </dev/null
else
  chroot "$root" runuser -u "$user" -- "${environment[@]}" TERM=xterm setsid "${line[@]}" </dev/null
fi
status=$?
# What is still running a moment later (this shell is 1 here).
for wait in 1 2 3 4 5; do
  left=()
  for pid in "$root"/proc/[0-9]*; do
    pid=${pid##*/}
    [ "$pid" -ne 1 ] || continue
    left+=("$pid $(tr '\0' ' ' <"$root/proc/$pid/cmdline" 2>/dev/null)")
  done
  ((${#left[@]})) || break
  sleep 1
done
((${#left[@]} == 0)) || printf '%s\n' "${left[@]}" >>"$processes"
exit $status
INSIDE
  inside=$!
  wait "$inside" || status=$?
  inside=
  return $status
}

# Runs STEP (a name) as COMMAND; says its time and status, and names the
# compiler's warnings in its output. (Called from conditions, where set -e
# is off: what may fail here fails by name.)
step() {
  local name=$1 command=$2 t=$SECONDS status=0
  in_root "$work/$name.log" "$command" || status=$?
  say "$name: status $status after $(seconds_since $t) s"
  [ -z "$logs" ] || cp "$work/$name.log" "$logs/" || failed "$name: its log could not be kept in $logs"
  if grep -qE '^[^ ]+:[0-9]+:[0-9]+: warning:' "$work/$name.log"; then
    grep -E '^[^ ]+:[0-9]+:[0-9]+: warning:' "$work/$name.log" | sort -u | sed 's/^/    /'
    failed "$name: the build gave warnings"
  fi
  return $status
}

if [ $quick = yes ]; then
  step setup 'bash scripts/setup.sh play && bash scripts/build.sh' ||
    { tail -n 30 "$work/setup.log"; failed "setup.sh play, build.sh"; }
  sed 's/^/    /' "$work/setup.log"
  step help 'build/shell/tarnwick-720 --help' || { cat "$work/help.log"; failed "tarnwick-720 --help"; }
  grep -q 'tarnwick-720' "$work/help.log" || failed "--help did not name the program"
else
  # run.sh with no display: it renders the video; Ctrl-C once the first
  # frame is drawn: SIGINT to its process group (job control gives it one),
  # or on a terminal of its own, the key itself.
  frames='^tarnwick-capture: [0-9]+ of [0-9]+ frames|\] +[1-9][0-9]*/[0-9]+ frames'
  if [ $terminal = no ]; then
    start_run='set -m; bash scripts/run.sh >/dev/shm/run.out 2>&1 & run=$!'
    ctrl_c="kill -INT -- -\$run 2>/dev/null"
  else
    start_run='set -m; mkfifo /dev/shm/keys
      script --quiet --return --flush --command "bash scripts/run.sh" /dev/shm/run.out </dev/shm/keys >/dev/null & run=$!
      exec 4>/dev/shm/keys'
    ctrl_c="printf '\\003' >&4"
  fi
  step run "$start_run
    until grep -qE '$frames' /dev/shm/run.out 2>/dev/null || ! kill -0 \$run 2>/dev/null; do
      sleep 0.2
    done
    drawing=\$SECONDS
    $ctrl_c; wait \$run; status=\$?
    cat /dev/shm/run.out; echo \"(drawing after \$drawing s; status \$status)\"; [ \$status -eq 130 ]" ||
    failed "run.sh did not draw, or did not stop on Ctrl-C with status 130"
  say "run.sh printed:"
  sed 's/^/    /' "$work/run.log"
  # Mesa's shader cache is what any GL program leaves in its user's home.
  left=$(new_since "$places_before" "$(leftovers)" '^(root|home/[^/]+)/\.cache(/mesa_shader_cache(_db)?(/.*)?)?$')
  [ -z "$left" ] || failed "run.sh left behind: ${left//$'\n'/ }"
  places_before=$(leftovers)
  for pass in $passes; do
    step "test-$pass" 'bash scripts/test.sh' || failed "test.sh, pass $pass"
    grep -E $'tests passed|Total Test time|^(\r|\e\[[0-9;]*[mK])*(test|setup):' "$work/test-$pass.log" | sed 's/^/    /'
    grep -E '\(Failed|\(Timeout|\(SEGFAULT|\(Subprocess' "$work/test-$pass.log" | sed 's/^/    /' || true
  done
fi

# The checks.
audit=$(chroot "$root" dpkg --audit 2>&1) || true
[ -z "$audit" ] || { printf '%s\n' "$audit" | sed 's/^/    /'; failed "dpkg --audit is not empty"; }
left=$(new_since "$places_before" "$(leftovers)")
[ -z "$left" ] || failed "left behind: ${left//$'\n'/ }"
[ ! -s "$work/processes" ] || { sed 's/^/    /' "$work/processes"; failed "processes were left running"; }
enabled=$(new_since "$services_before" "$(services)")
[ -z "$enabled" ] || failed "services enabled that were not before: ${enabled//$'\n'/ }"
say "Debian $version as $user$([ $terminal = no ] || echo ', on a terminal')$([ $quick = no ] || echo ', quick'): $failures checks failed, $(seconds_since "$start") s in all"
[ $failures -eq 0 ]
