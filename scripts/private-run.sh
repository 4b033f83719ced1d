#!/usr/bin/env bash
# Runs a command so that what it leaves behind can be told from what other
# programs on the machine write meanwhile, and fails where it left anything.
# The command runs in a mount namespace of its own (as systemd's PrivateTmp
# does), where /tmp and /var/tmp are fresh folders of the run, and the source
# tree (its build/ and .git aside) and the home folder lie under overlays
# whose upper layers take every write. When it has ended, whatever stands in
# those folders and layers is the command's alone: named on stderr, and the
# run fails. A file another program writes into the real /tmp, the tree or
# the home folder meanwhile is never seen, so never counted.
#
#   bash scripts/private-run.sh SOURCE_DIR -- COMMAND...
#
# The command gets a home, a temporary folder and XDG folders of its own
# (under /tmp/.private-run in its namespace: removed, never judged); it may
# point any of them elsewhere (env XDG_CACHE_HOME=... COMMAND).
# Needs root, or sudo without a password (the command then runs as the user
# again); elsewhere (or where the kernel refuses the mounts) it says so and
# judges by what appeared in the same places between before and after, which
# counts other programs' files too.
# Exit status: the command's, or 1 where it left anything.
set -euo pipefail

say() { echo "private-run: $*" >&2; }
if [ $# -lt 3 ] || [ "$2" != -- ]; then say "usage: private-run.sh SOURCE_DIR -- COMMAND..."; exit 2; fi
tree=$(cd "$1" && pwd)
shift 2
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
[ -n "$home" ] && [ "$home" != / ] && [ -d "$home" ] || home=

# The run's folders, on disk in the machine's /tmp (not TMPDIR, which may lie
# under the home folder or the tree, which the layers must not): the private
# /tmp and /var/tmp, each overlay's upper and work folder, the command's
# environment for the namespace to restore.
layers=$(mktemp -d /tmp/tarnwick-private-run.XXXXXX)
chmod 755 "$layers"
trap 'rm -rf --one-file-system -- "$layers"' EXIT
mkdir -m 1777 "$layers/tmp" "$layers/var-tmp"
mkdir -p "$layers/tree-upper" "$layers/tree-work" "$layers/home-upper" "$layers/home-work"
# The command's own folders, made here as its user; in the namespace they
# are under /tmp/.private-run.
private=/tmp/.private-run
mkdir -m 700 "$layers/tmp/.private-run"
mkdir -m 700 "$layers/tmp/.private-run/"{home,tmp,runtime}
export_line() { printf 'export %s=%q\n' "$1" "$2"; }
{
  export -p | grep -vE '^declare -x (HOME|TMPDIR|XDG_[A-Z_]+|OLDPWD|PWD|SHLVL|_)='
  export_line HOME "$private/home"
  export_line TMPDIR "$private/tmp"
  export_line XDG_RUNTIME_DIR "$private/runtime"
  export_line XDG_CONFIG_HOME "$private/home/.config"
  export_line XDG_CACHE_HOME "$private/home/.cache"
  export_line XDG_DATA_HOME "$private/home/.local/share"
  export_line XDG_STATE_HOME "$private/home/.local/state"
} >"$layers/tmp/.private-run/environment"

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    as_root=(unavailable)
  fi
fi

# In the namespace, as root: the overlays and the private folders, then the
# command as the caller (its uid, gid and groups). The overlays hold their
# upper layers open, so /tmp may be covered after them.
# shellcheck disable=SC2317 # run in the namespace (through declare -f below), which shellcheck cannot see
inside() {
  local tree=$1 home=$2 layers=$3 uid=$4 gid=$5 private=$6 cwd=$7
  shift 7
  set -e
  local view=$layers/tree-view
  mkdir -p "$view"
  mount --bind "$tree" "$view"
  # A home folder that takes no overlay (one on a file system of its own
  # that refuses to be a layer) stays as it is: the command has a home of
  # its own all the same.
  if [ -n "$home" ] && ! mount -t overlay overlay -o "lowerdir=$home,upperdir=$layers/home-upper,workdir=$layers/home-work" "$home"; then
    echo "private-run: the home folder $home takes no overlay: what lands there is not judged" >&2
  fi
  mount -t overlay overlay -o "lowerdir=$view,upperdir=$layers/tree-upper,workdir=$layers/tree-work" "$tree"
  local kept
  for kept in build .git; do
    [ -d "$view/$kept" ] && mount --bind "$view/$kept" "$tree/$kept"
  done
  mount --bind "$layers/var-tmp" /var/tmp
  mount --bind "$layers/tmp" /tmp
  set +e
  # shellcheck source=/dev/null disable=SC2016 # the environment written above; the inner bash expands its arguments
  if [ "$uid" -eq 0 ]; then
    (. "$private/environment" && cd "$cwd" && exec "$@")
  else
    setpriv --reuid="$uid" --regid="$gid" --init-groups -- \
      bash -c '. "$0" && cd "$1" && shift 2 && exec "$@"' "$private/environment" "$cwd" - "$@"
  fi
}

# What an overlay's upper layer holds: what was made or changed, and (its
# whiteouts) what was removed; not the folders copied up on the way.
#   changed LAYER PLACE
changed() {
  local entry path
  find "$1" -mindepth 1 | while IFS= read -r entry; do
    path=$2${entry#"$1"}
    if [ -c "$entry" ]; then
      echo "$path (removed)"
    elif ! { [ -d "$entry" ] && [ ! -L "$entry" ] && [ -d "$path" ]; }; then
      echo "$path"
    fi
  done
}

status=0
if [ "${as_root[0]:-}" != unavailable ] &&
  "${as_root[@]}" unshare --mount --propagation private true 2>/dev/null; then
  "${as_root[@]}" unshare --mount --propagation private bash -c "$(declare -f inside); inside \"\$@\"" inside \
    "$tree" "$home" "$layers" "$(id -u)" "$(id -g)" "$private" "$PWD" "$@" ||
    status=$?
  # What the command left: the private folders' contents (the command's own
  # folders, and the folders every X server makes, left empty, aside) and
  # the layers' (overlay's whiteouts of removed files too: a removal is a change).
  left=$(
    cd "$layers"
    find tmp var-tmp -mindepth 1 \( -path tmp/.private-run -prune \) -o \
      \( -path tmp/.X11-unix -o -path tmp/.ICE-unix \) -type d -empty -o -print | sed 's|^var-tmp|/var/tmp|; s|^tmp|/tmp|'
    changed tree-upper "$tree"
    [ -z "$home" ] || changed home-upper "$home"
  )
  # Files the command made as root, which the caller may not remove.
  [ ${#as_root[@]} -eq 0 ] || sudo -n rm -rf --one-file-system -- "$layers"
else
  say "no private /tmp here (it needs root or sudo without a password): anything new in /tmp, /var/tmp, the tree or the home folder counts, another program's too"
  places() {
    find "$tree" \( -path "$tree/build" -o -path "$tree/.git" \) -prune -o -print
    find /tmp /var/tmp -mindepth 1 -maxdepth 1 ! -path "$layers" -print 2>/dev/null
    [ -z "$home" ] || find "$home" -mindepth 1 -maxdepth 2 \( -path "$tree" -prune \) -o -print 2>/dev/null
  }
  before=$(places | sort)
  sed "s|$private|$layers/tmp/.private-run|" "$layers/tmp/.private-run/environment" >"$layers/environment"
  # shellcheck source=/dev/null # the environment written above
  (. "$layers/environment" && exec "$@") || status=$?
  for folder in /tmp/.X11-unix /tmp/.ICE-unix; do
    grep -qxF "$folder" <<<"$before" || rmdir "$folder" 2>/dev/null || true
  done
  left=$(comm -13 <(printf '%s\n' "$before") <(places | sort))
fi
if [ -n "$left" ]; then
  say "the command left these behind:"
  # shellcheck disable=SC2001 # every line of the list gets the indent
  sed 's/^/  /' <<<"$left" >&2
  [ $status -ne 0 ] || status=1
fi
exit $status
