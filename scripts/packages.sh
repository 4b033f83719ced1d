# shellcheck shell=bash
# Installs Debian packages for setup.sh and leaves the machine as it was
# otherwise: one line per purpose saying what comes and how much, apt's
# progress on one line, apt's whole output in a log, its errors in full; a
# wait (said once) while another apt or dpkg holds the lock; and no service
# of the new packages enabled or running afterwards. Sourced by setup.sh.
#
#   trap packages_release EXIT      # the caller's own trap: see Services
#   packages_install LOG PURPOSE... # each PURPOSE names an array of missing packages
#
# Services: while apt runs, a policy-rc.d (unless the machine has its own)
# keeps the packages' scripts from starting daemons; afterwards every unit
# and init script that a package installed now brought, enabled or started
# is disabled and stopped: systemd's units (for every user too) through
# systemctl, init scripts through update-rc.d. What was enabled or running
# before is left as it was. The policy-rc.d goes again on every path through
# packages_release, which the caller's EXIT trap calls (with INT and TERM
# turned into an exit): a sourced library sets no trap of its own, and
# packages_install refuses to start without that one.
# Each function fails on its own where a step fails (|| return 1): they are
# called from conditions, where set -e is off.
# TARNWICK_SETUP_SYSROOT is the set-up's one test seam, kept on purpose: it
# puts the system's files (os-release, policy-rc.d, /etc/rc?.d, /run/systemd)
# under a folder, where tests/setup/ keeps a pretend machine. Unset (as a
# person runs it) they are the machine's own.

sysroot=${TARNWICK_SETUP_SYSROOT:-}
policy_rc_d=$sysroot/usr/sbin/policy-rc.d
policy_mark="# tarnwick setup: no service starts while it installs"
apt_log=/dev/null
held_by_us=no
as_root=()

say() { echo "setup: $*"; }

# Root, or sudo: without a password, or on a terminal with the password
# asked once (sudo clears the environment: apt's settings go through env).
packages_choose_root() {
  if [ "$(id -u)" -eq 0 ]; then
    as_root=(env DEBIAN_FRONTEND=noninteractive)
  elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }; }; then
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
  else
    return 1
  fi
}

# "1 package", "3 packages".
counted() { if [ "$1" -eq 1 ]; then echo "1 $2"; else echo "$1 $2s"; fi; }

# "12.3 MB" from bytes.
megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }

# apt-get's status lines (APT::Status-Fd) on standard input: the status as
# one line that updates on a terminal (elsewhere, where LINES is yes, a line
# at each quarter); anything else that comes is kept in the log.
apt_progress() {
  local lines=$1 line kind last_kind="" rest percent what quarter=-1 shown=no
  while IFS= read -r line; do
    case $line in
      dlstatus:* | pmstatus:*)
        kind=downloading
        [ "${line%%:*}" = pmstatus ] && kind=installing
        rest=${line#*:}
        rest=${rest#*:}
        percent=${rest%%:*}
        percent=${percent%%.*}
        what=${rest#*:}
        [[ $percent =~ ^[0-9]+$ ]] || continue
        if [ -t 1 ]; then
          printf '\rsetup: %s %3d%%  %s\033[K' "$kind" "$percent" "${what:0:60}"
          shown=yes
        elif [ "$lines" = yes ] && { [ $((percent / 25)) -ne "$quarter" ] || [ "$kind" != "$last_kind" ]; }; then
          quarter=$((percent / 25))
          last_kind=$kind
          say "$kind $percent%"
        fi
        ;;
      *) printf '%s\n' "$line" >>"$apt_log" ;;
    esac
  done
  if [ $shown = yes ]; then printf '\r\033[K'; fi
  return 0
}

# What apt and the packages' scripts say on standard error that is no error:
# debconf without apt-utils, invoke-rc.d in a chroot or under a policy-rc.d
# that refuses. It goes to the log only.
apt_chatter='^(debconf: (delaying package configuration|unable to initialize frontend|\(.*\)|falling back to frontend)|invoke-rc\.d: (could not determine current runlevel|policy-rc\.d denied execution)|W: Download is performed unsandboxed)'

# apt-get ARGS as root, its output into the log and its progress shown (in
# lines too off a terminal when it installs). The status comes on a
# descriptor of its own: where it shares standard output with dpkg, the
# packages' scripts that print get an I/O error and fail.
# While another apt or dpkg holds a lock, says so once and tries again
# every 2 s. On failure apt's error lines are shown whole, its known chatter
# left in the log.
apt_run() {
  local errors status waited=no holder
  errors=$(mktemp) || return 1
  while :; do
    : >"$errors" || return 1
    # (The descriptors are set up on root's side: sudo closes all but three.)
    # shellcheck disable=SC2016 # the inner sh expands them, from its arguments
    { "${as_root[@]}" sh -c 'log=$1 errors=$2; shift 2; exec "$@" 3>&1 >>"$log" 2>"$errors"' sh "$apt_log" "$errors" \
      apt-get -o APT::Status-Fd=3 -o Dpkg::Use-Pty=0 "$@" && echo 0 >"$errors.status" || echo $? >"$errors.status"; } |
      apt_progress "$([ "$1" = install ] && echo yes)"
    status=$(cat "$errors.status") || { rm -f "$errors"; return 1; }
    rm -f "$errors.status"
    cat "$errors" >>"$apt_log"
    if [ "$status" -ne 0 ] && grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$errors"; then
      if [ $waited = no ]; then
        holder=$(grep -oE 'held by process [0-9]+( \([^)]*\))?' "$errors" | head -n 1)
        [ -z "$holder" ] || holder=" (the lock is $holder)"
        say "waiting for another apt or dpkg to finish$holder"
        waited=yes
      fi
      sleep 2
      continue
    fi
    break
  done
  if [ "$status" -ne 0 ]; then
    grep -vE "$apt_chatter" "$errors" >&2
    say "apt-get $1 failed (status $status); its whole output is in $apt_log" >&2
  fi
  rm -f "$errors"
  return "$status"
}

# A dpkg left half-done (by an install cut short, ours or anyone's) stops
# every apt-get install until it is finished: dpkg --audit finds it, and
# dpkg --configure -a finishes it, with one line saying so.
dpkg_mend() {
  local report count
  report=$(dpkg --audit 2>/dev/null) || true
  [ -n "$report" ] || return 0
  count=$(grep -cE '^ [^ ]' <<<"$report") || true # none counted is 0 (grep's status 1)
  say "dpkg was left half-done ($(counted "$count" package)); finishing it with dpkg --configure -a"
  printf '%s\n' "$report" >>"$apt_log"
  "${as_root[@]}" dpkg --configure -a >>"$apt_log" 2>&1 && return 0
  say "dpkg --configure -a failed; its output is in $apt_log" >&2
  return 1
}

# The packages dpkg knows as installed, one a line.
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null | awk '$1 == "ii" { print $2 }' | sort -u
}

# For each purpose, with those before it: the packages apt would install
# (simulations, side by side: they only read) and the bytes it would
# download (one query for all).
packages_plan() {
  local purpose cumulative=() plans before="" inst count bytes i=0
  plans=$(mktemp -d) || return 1
  for purpose in "$@"; do
    local -n wanted=$purpose
    cumulative+=("${wanted[@]}")
    unset -n wanted
    apt-get -s -q install --no-install-recommends "${cumulative[@]}" 2>/dev/null |
      awk '$1 == "Inst" { print $2 }' | sort -u >"$plans/$i" &
    i=$((i + 1))
  done
  apt-get -q --print-uris install --no-install-recommends "${cumulative[@]}" 2>/dev/null |
    awk -F"'" 'NF >= 3 { split($3, f, " "); name = f[1]; sub(/_.*/, "", name); print name, f[2] }' | sort -u >"$plans/sizes"
  wait
  i=0
  for purpose in "$@"; do
    inst=$(comm -13 <(printf '%s' "$before") "$plans/$i")
    count=$(printf '%s' "$inst" | grep -c .)
    bytes=$(join <(printf '%s\n' "$inst") "$plans/sizes" | awk '{ s += $2 } END { print s + 0 }')
    local -n wanted=$purpose
    say "for ${purpose#missing_}: ${wanted[*]} ($(counted "$count" package) with what they need, $(megabytes "$bytes") to download)"
    unset -n wanted
    before=$(cat "$plans/$i")
    [ -z "$before" ] || before+=$'\n'
    i=$((i + 1))
  done
  rm -rf "$plans"
}

# What is enabled and running now: systemd's units (the machine's and every
# user's) and the init scripts' start links, one a line, prefixed.
services_state() {
  if command -v systemctl >/dev/null; then
    systemctl list-unit-files --no-legend --state=enabled 2>/dev/null | awk '{ print "enabled " $1 }'
    systemctl --global list-unit-files --no-legend --state=enabled 2>/dev/null | awk '{ print "user " $1 }'
    if [ -d "$sysroot/run/systemd/system" ]; then
      systemctl list-units --no-legend --plain --all --state=active 2>/dev/null | awk '{ print "active " $1 }'
    fi
  fi
  local link
  for link in "$sysroot"/etc/rc[2345].d/S*; do
    [ -e "$link" ] || [ -L "$link" ] || continue
    link=${link##*/}
    echo "rc ${link:3}"
  done
  return 0
}

# A policy-rc.d that refuses every start while apt runs, unless the machine
# has one (then that one decides); packages_release removes it, after apt
# and, through the caller's EXIT trap, on every other path.
services_hold() {
  held_by_us=no
  [ -e "$policy_rc_d" ] && return 0
  held_by_us=yes
  # shellcheck disable=SC2016 # the inner sh expands them, from its arguments
  "${as_root[@]}" sh -c 'mkdir -p "${1%/*}" && printf "#!/bin/sh\n%s\nexit 101\n" "$2" >"$1" && chmod 755 "$1"' sh \
    "$policy_rc_d" "$policy_mark"
}
packages_release() {
  if [ -f "$policy_rc_d" ] && grep -qxF "$policy_mark" "$policy_rc_d" 2>/dev/null; then
    "${as_root[@]}" rm -f "$policy_rc_d"
  fi
  return 0
}

# Disables and stops what the packages installed now (NEW, one a line) have
# enabled or started that was not so in BEFORE (services_state's lines); one
# line names them.
services_restore() {
  local new=$1 before=$2 files unit name off=()
  [ -n "$new" ] || return 0
  # (A package dpkg lists no files for leaves the others to be judged; a
  # kind with no file is an empty list, not a failure.)
  files=$(printf '%s\n' "$new" | xargs dpkg-query -L 2>/dev/null) || true
  local units user_units scripts
  units=$(grep -E '^(/usr)?/lib/systemd/system/[^/@]+\.(service|socket|timer|path)$' <<<"$files" | sed 's|.*/||' | sort -u) || true
  user_units=$(grep -E '^(/usr)?/lib/systemd/user/[^/@]+\.(service|socket|timer|path)$' <<<"$files" | sed 's|.*/||' | sort -u) || true
  scripts=$(grep -E '^/etc/init\.d/[^/]+$' <<<"$files" | sed 's|.*/||' | sort -u) || true
  if command -v systemctl >/dev/null; then
    local disable=() stop=() global=()
    for unit in $units; do
      if [ "$(systemctl is-enabled "$unit" 2>/dev/null)" = enabled ] && ! grep -qxF "enabled $unit" <<<"$before"; then
        disable+=("$unit")
      fi
      if [ -d "$sysroot/run/systemd/system" ] && systemctl is-active --quiet "$unit" 2>/dev/null &&
        ! grep -qxF "active $unit" <<<"$before"; then
        stop+=("$unit")
      fi
    done
    for unit in $user_units; do
      if [ "$(systemctl --global is-enabled "$unit" 2>/dev/null)" = enabled ] && ! grep -qxF "user $unit" <<<"$before"; then
        global+=("$unit")
      fi
    done
    ((${#stop[@]} == 0)) || "${as_root[@]}" systemctl stop "${stop[@]}" >>"$apt_log" 2>&1 || true
    ((${#disable[@]} == 0)) || "${as_root[@]}" systemctl disable "${disable[@]}" >>"$apt_log" 2>&1 || true
    ((${#global[@]} == 0)) || "${as_root[@]}" systemctl --global disable "${global[@]}" >>"$apt_log" 2>&1 || true
    local switched=()
    mapfile -t switched < <(printf '%s\n' "${disable[@]}" "${stop[@]}" | sed '/^$/d' | sort -u)
    off+=("${switched[@]}")
    for unit in "${global[@]}"; do off+=("$unit (every user's)"); done
  fi
  # Init scripts that gained start links (what systemctl handled has lost
  # them), and without systemd, those that run where the machine's own
  # policy-rc.d let them start. Under ours nothing started: asking then
  # would count scripts whose status says yes with no daemon (procps).
  local linked running
  for name in $scripts; do
    linked=no running=no
    if compgen -G "$sysroot/etc/rc[2345].d/S??$name" >/dev/null && ! grep -qxF "rc $name" <<<"$before"; then
      "${as_root[@]}" update-rc.d "$name" disable >>"$apt_log" 2>&1 || true
      linked=yes
    fi
    if [ $held_by_us = no ] && [ ! -d "$sysroot/run/systemd/system" ] && [ -x "$sysroot/etc/init.d/$name" ] &&
      "${as_root[@]}" "$sysroot/etc/init.d/$name" status >/dev/null 2>&1; then
      "${as_root[@]}" "$sysroot/etc/init.d/$name" stop >>"$apt_log" 2>&1 || true
      running=yes
    fi
    [ $linked = yes ] || [ $running = yes ] || continue
    [[ " ${off[*]} " == *" $name.service "* ]] || off+=("$name (init script)")
  done
  ((${#off[@]} == 0)) ||
    say "left off what the new packages had switched on: ${off[*]}; services enabled before are as they were"
}

packages_install() {
  if [[ $(trap -p EXIT) != *packages_release* ]]; then
    echo "setup: packages_install needs the caller's EXIT trap to call packages_release" >&2
    return 1
  fi
  apt_log=$1
  shift
  : >"$apt_log" || return 1
  export DEBIAN_FRONTEND=noninteractive
  local purpose all=() start=$SECONDS before_packages before_services after_packages new status=0
  for purpose in "$@"; do
    local -n wanted=$purpose
    all+=("${wanted[@]}")
    unset -n wanted
  done
  dpkg_mend || return 1
  say "updating the package lists"
  apt_run update || return 1
  packages_plan "$@" || return 1
  # Without the list of what was there, every package would count as new.
  before_packages=$(installed_packages) || { say "dpkg-query cannot list the installed packages" >&2; return 1; }
  before_services=$(services_state)
  services_hold || { say "cannot write $policy_rc_d, which keeps services from starting while apt installs" >&2; return 1; }
  apt_run install -y -q --no-install-recommends "${all[@]}" || status=$?
  packages_release
  after_packages=$(installed_packages) ||
    { say "dpkg-query cannot list the installed packages: the new packages' services are not switched off" >&2; return 1; }
  new=$(comm -13 <(printf '%s\n' "$before_packages") <(printf '%s\n' "$after_packages") | sed '/^$/d')
  services_restore "$new" "$before_services"
  [ "$status" -eq 0 ] || return "$status"
  local elapsed=$((SECONDS - start))
  say "installed $(counted "$(printf '%s\n' "$new" | sed '/^$/d' | wc -l)" package) in $((elapsed / 60))m$((elapsed % 60))s; apt's whole output is in $apt_log"
}
