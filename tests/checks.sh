# shellcheck shell=bash
# The named checks of the shell tests: each prints "ok: WHAT" or
# "FAILED: WHAT" and counts its failures, so a test runs every check and
# ends with the tally.
#
#   . tests/checks.sh
#   check "the file is there" [ -f "$out" ]
#   checks_end          # exit 1 with the count, or say all passed
failures=0

check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

checks_end() {
    [ $failures -eq 0 ] || { echo "$failures checks failed"; exit 1; }
    echo "all checks passed"
}
