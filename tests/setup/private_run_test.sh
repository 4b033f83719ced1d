#!/usr/bin/env bash
# scripts/private-run.sh, the test command's judge of leftovers, on a small
# source tree of its own: a file that another program writes into /tmp, the
# tree or the home folder while the command runs never fails the run; one
# that the command leaves there always does, named; what it writes into
# build/ and .git stays, and is no leftover.
#
#   private_run_test.sh SOURCE_DIR
set -u
here=$(dirname -- "$(realpath -- "$0")")
private_run=$1/scripts/private-run.sh
if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  echo "skipped: a private /tmp needs root or sudo without a password"
  exit 77
fi
# Not under /tmp, which the command does not see: in the folder ctest runs
# the test in (the build tree). Another program's file in /tmp is named so
# that nothing else would write it; all removed on every path.
work=$(mktemp -d "$PWD/private-run-test.XXXXXX")
home=$work/home
theirs=/tmp/tarnwick-private-run-test-theirs.$$
trap 'rm -rf -- "$work" "$theirs"' EXIT
. "$here/../checks.sh"
not() { ! "$@"; }
tree=$work/tree
mkdir -p "$tree/build" "$tree/.git" "$tree/src" "$home"
echo kept >"$tree/src/file"

# Runs COMMAND through private-run.sh in the tree, while another program
# writes into /tmp, the tree and the home folder; its status and stderr in
# $status and $said.
run() {
  local started=$work/started written=$work/written
  rm -f "$started" "$written"
  (
    until [ -e "$started" ]; do sleep 0.05; done
    touch "$theirs" "$tree/src/theirs" "$home/theirs" "$written"
  ) &
  local writer=$!
  said=$(cd "$tree" && HOME=$home bash "$private_run" "$tree" -- \
    bash -c "touch $started; until [ -e $written ]; do sleep 0.05; done; $1" 2>&1)
  status=$?
  wait $writer
}

run 'true'
check "a command that leaves nothing passes, whatever others wrote meanwhile ($status: $said)" [ $status -eq 0 ]
check "...and what the others wrote is where they wrote it" \
  [ -e "$theirs" ] && [ -e "$tree/src/theirs" ] && [ -e "$home/theirs" ]
rm -f "$theirs" "$tree/src/theirs" "$home/theirs"

run "touch /tmp/ours /var/tmp/ours src/ours build/made .git/made $home/ours
     [ -d \"\$HOME\" ] && [ \"\$HOME\" != $home ] && touch \"\$HOME/own\" \"\$TMPDIR/own\"
     echo changed >src/file; exit 0"
check "a command that leaves files fails the run ($status)" [ $status -eq 1 ]
for left in /tmp/ours /var/tmp/ours "$tree/src/ours" "$tree/src/file" "$home/ours"; do
  check "...naming $left" grep -qxF "  $left" <<<"$said"
done
check "...not what others wrote ($said)" not grep -q theirs <<<"$said"
check "...nor its own home and temporary folder" not grep -q own <<<"$said"
check "...nor what it wrote into build/ and .git" not grep -q made <<<"$said"
check "...which stays" [ -e "$tree/build/made" -a -e "$tree/.git/made" ]
check "...and the tree's file is as it was" [ "$(cat "$tree/src/file")" = kept ]
for left in "$tree/src/ours" /tmp/ours /var/tmp/ours "$home/ours"; do
  check "...and $left is not there" [ ! -e "$left" ]
done

run 'exit 3'
check "a command's own failure is its status ($status)" [ $status -eq 3 ]

checks_end
