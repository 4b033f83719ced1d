#!/bin/bash
# apt-get, dpkg, dpkg-query, systemctl, update-rc.d, id and sudo as
# setup.sh sees them, and cmake as build.sh does, on a pretend machine in
# $FAKE_STATE: one program linked under each name. Every call is recorded in
# $FAKE_STATE/calls.
#
#   installed        the packages installed, one a line
#   deps/PKG         what PKG brings with it, one a line
#   files/PKG        what dpkg-query -L lists for PKG
#   postinst/PKG     run when PKG is installed (enables units, asks to start
#                    them, prints); as with the real apt-get, what it prints
#                    on standard output fails where the status lines share
#                    that output (APT::Status-Fd=1 with Dpkg::Use-Pty=0)
#   known            the packages apt-cache show knows besides those
#                    installed or with deps/, one a line
#   uid              what id -u says (0 when missing)
#   sudo-allowed     sudo runs commands without a password (else it refuses)
#   audit            what dpkg --audit reports (a dpkg left half-done);
#                    apt-get install refuses while it is there
#   enabled, user-enabled, active   systemd's state, unit names one a line
#   lock-held        apt-get install finds the lock held this many times more
#   install-error    apt-get install fails with this text on stderr
# The machine's files (policy-rc.d, rc?.d) lie under $TARNWICK_SETUP_SYSROOT.
set -u
state=$FAKE_STATE
root=$TARNWICK_SETUP_SYSROOT
echo "${0##*/} $*" >>"$state/calls"

# One start request, as invoke-rc.d and deb-systemd-invoke make it.
start() {
    if [ -x "$root/usr/sbin/policy-rc.d" ]; then
        "$root/usr/sbin/policy-rc.d" "$1" start && echo "$1" >>"$state/active"
        echo "policy-rc.d was asked about $1" >>"$state/calls"
    else
        echo "$1" >>"$state/active"
    fi
}
forget() { grep -vxF "$1" "$2" >"$2.new"; mv "$2.new" "$2"; }

case ${0##*/} in
id) cat "$state/uid" 2>/dev/null || echo 0 ;;
sudo)
    # Where allowed without a password, runs the command as sudo does: with
    # every descriptor past the standard three closed.
    [ -f "$state/sudo-allowed" ] || exit 1
    [ "$1" = -n ] && shift
    for fd in "/proc/$$/fd/"*; do
        fd=${fd##*/}
        [ "$fd" -le 2 ] || eval "exec $fd>&-"
    done
    exec "$@"
    ;;
cmake) ;;
dpkg-query)
    case $1 in
    -W) sed 's/^/ii  /' "$state/installed" ;;
    -L) shift; for p in "$@"; do cat "$state/files/$p" 2>/dev/null; done ;;
    esac
    ;;
apt-cache)
    [ "$1" = show ] && shift
    for p in "$@"; do
        grep -qxF "$p" "$state/installed" "$state/known" 2>/dev/null || [ -f "$state/deps/$p" ] || exit 100
    done
    ;;
dpkg)
    case $1 in
    --audit) cat "$state/audit" 2>/dev/null ;;
    --configure) echo "Setting up the half-configured packages ..."; rm -f "$state/audit" ;;
    esac
    ;;
apt-get)
    mode=install names=() status_fd=1 use_pty=1
    for arg in "$@"; do
        case $arg in
        -s) mode=simulate ;;
        --print-uris) mode=uris ;;
        update) mode=update ;;
        APT::Status-Fd=*) status_fd=${arg#*=} ;;
        Dpkg::Use-Pty=*) use_pty=${arg#*=} ;;
        -* | install) ;;
        *) names+=("$arg") ;;
        esac
    done
    [ $mode = update ] && exit 0
    todo=()
    for p in "${names[@]}" $(cat "${names[@]/#/$state/deps/}" 2>/dev/null); do
        grep -qxF "$p" "$state/installed" || [[ " ${todo[*]} " == *" $p "* ]] || todo+=("$p")
    done
    case $mode in
    simulate) for p in "${todo[@]}"; do echo "Inst $p (1.0 Debian:12/stable [amd64])"; done ;;
    uris) for p in "${todo[@]}"; do echo "'http://deb.example/$p.deb' ${p}_1.0_amd64.deb 250000 SHA256:0"; done ;;
    install)
        held=$(cat "$state/lock-held" 2>/dev/null || echo 0)
        if [ "$held" -gt 0 ]; then
            echo $((held - 1)) >"$state/lock-held"
            echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
            echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
            exit 100
        fi
        if [ -s "$state/audit" ]; then
            echo "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the problem." >&2
            exit 100
        fi
        if [ -f "$state/install-error" ]; then cat "$state/install-error" >&2; exit 100; fi
        n=0
        for p in "${todo[@]}"; do
            n=$((n + 1))
            echo "pmstatus:$p:$((n * 100 / ${#todo[@]})).0000:Installing $p" >&"$status_fd"
            echo "Setting up $p (1.0) ..."
            echo "$p" >>"$state/installed"
            if [ -f "$state/postinst/$p" ]; then
                # (Not under || : that would switch off the script's set -e.)
                # shellcheck source=/dev/null # a package's script, written by the test
                if [ "$status_fd" = 1 ] && [ "$use_pty" = 0 ]; then
                    (. "$state/postinst/$p") 1>&-
                else
                    (. "$state/postinst/$p")
                fi
                postinst_status=$?
                if [ $postinst_status -ne 0 ]; then
                    echo "dpkg: error processing package $p (--configure):" >&2
                    echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2
                    exit 100
                fi
            fi
        done
        ;;
    esac
    ;;
systemctl)
    scope=enabled
    [ "$1" = --global ] && { scope=user-enabled; shift; }
    verb=$1
    shift
    case $verb in
    list-unit-files) sed 's/$/ enabled enabled/' "$state/$scope" ;;
    list-units) sed 's/$/ loaded active running/' "$state/active" ;;
    is-enabled) if grep -qxF "$1" "$state/$scope"; then echo enabled; else echo disabled; exit 1; fi ;;
    is-active) [ "$1" = --quiet ] && shift; grep -qxF "$1" "$state/active" ;;
    enable) for u in "$@"; do echo "$u" >>"$state/$scope"; done ;;
    disable) for u in "$@"; do forget "$u" "$state/$scope"; done ;;
    stop) for u in "$@"; do forget "$u" "$state/active"; done ;;
    esac
    ;;
update-rc.d)
    for link in "$root"/etc/rc[2345].d/S??"$1"; do mv "$link" "${link%/*}/K01$1"; done
    ;;
esac
