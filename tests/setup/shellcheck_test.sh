#!/usr/bin/env bash
# Every shell script of the source tree under shellcheck (with the tree's
# .shellcheckrc: sourced files are found beside the script), and every
# disable directive with its reason on the same line. A shell script: a
# file named *.sh, or one whose first line is a sh or bash #! line or a
# "# shellcheck shell=" directive; the tree: git's files where SOURCE_DIR is
# a git checkout's top, else every file outside .git and build folders.
#
#   tests/setup/shellcheck_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
if ! command -v shellcheck >/dev/null; then
  echo "skipped: shellcheck is missing (Debian package shellcheck; bash scripts/setup.sh test installs it)"
  exit 77
fi
cd "$source_dir"

if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  mapfile -d '' files < <(git ls-files -z)
else
  mapfile -d '' files < <(find . -type d \( -name .git -o -name 'build*' \) -prune -o -type f -print0)
fi
scripts=()
for file in "${files[@]}"; do
  file=${file#./}
  [ -f "$file" ] || continue
  if [[ $file == *.sh ]] ||
    head -n 1 -- "$file" | grep -qE '^(#!(/usr)?/bin/(env )?(ba)?sh( |$)|# shellcheck shell=)'; then
    scripts+=("$file")
  fi
done
if [ ${#scripts[@]} -eq 0 ]; then
  echo "FAILED: no shell script found in $source_dir"
  exit 1
fi

status=0
shellcheck --external-sources "${scripts[@]}" || status=1
# A directive's reason follows it after a second #.
if grep -nE '^[[:space:]]*# shellcheck .*disable=[^#]*$' -- "${scripts[@]}"; then
  echo "FAILED: the disable directives above give no reason on their line (# shellcheck disable=SCnnnn # why)"
  status=1
fi
echo "${#scripts[@]} shell scripts checked: $([ $status -eq 0 ] && echo clean || echo 'findings above')"
exit $status
