# shellcheck shell=bash
# A single-node Slurm cluster for the tests, in a folder of its own: the
# configuration through SLURM_CONF (nothing under /etc), no authentication
# daemon, its own ports, the controller and the node daemon started here and
# stopped by slurm_node_stop on every path. Sourced by the cluster test.
# The node runs without cgroups (a container or a chroot has none): processes
# tracked through /proc, tasks not bound, and the cgroup plugin that slurmd
# loads regardless told the version (v1) rather than left to find out.
#
#   slurm_node_start DIR   # exports SLURM_CONF; returns when the node is idle,
#                          # 2 (silently, the reason in SLURM_NODE_MISSING) where
#                          # slurmd needs cgroups all the same, 1 on other failures
#   ...sbatch, squeue, scancel...
#   slurm_node_stop        # cancels every job, then ends both daemons

# A TCP port nobody listens on now.
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Daemons from here (the tests put stand-ins there).
slurm_sbin=${SLURM_SBIN:-/usr/sbin}

# Slurm 23.11 and later can be told "disabled"; before them (Debian 12 has
# 22.05) slurmd loads a cgroup plugin whatever else is set, and only the v1
# one starts without a cgroup filesystem; linuxproc and none never use it.
cgroup_plugin() {
    local major=0 minor=0
    IFS=. read -r major minor _ < <("$slurm_sbin/slurmd" -V 2>/dev/null | grep -oE '[0-9]+\.[0-9]+' | head -n 1)
    if [ $((10#${major:-0} * 100 + 10#${minor:-0})) -ge 2311 ]; then echo disabled; else echo cgroup/v1; fi
}

slurm_node_start() {
    SLURM_NODE_DIR=$1
    # The daemons find each other by the name localhost.
    if ! getent hosts localhost >/dev/null; then
        echo "the test cluster cannot come up: the name localhost does not resolve (/etc/hosts needs a line '127.0.0.1 localhost')" >&2
        return 1
    fi
    mkdir -p "$SLURM_NODE_DIR/state" "$SLURM_NODE_DIR/spool"
    local controller_port node_port
    controller_port=$(free_port)
    node_port=$(free_port)
    while [ "$node_port" = "$controller_port" ]; do node_port=$(free_port); done
    cat >"$SLURM_NODE_DIR/slurm.conf" <<CONF
ClusterName=tarnwicktest
SlurmctldHost=localhost
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/none
CredType=cred/none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
DependencyParameters=kill_invalid_depend
MpiDefault=none
ReturnToService=2
StateSaveLocation=$SLURM_NODE_DIR/state
SlurmdSpoolDir=$SLURM_NODE_DIR/spool
SlurmctldPidFile=$SLURM_NODE_DIR/slurmctld.pid
SlurmdPidFile=$SLURM_NODE_DIR/slurmd.pid
SlurmctldLogFile=$SLURM_NODE_DIR/slurmctld.log
SlurmdLogFile=$SLURM_NODE_DIR/slurmd.log
NodeName=localhost CPUs=$(nproc) State=UNKNOWN
PartitionName=main Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
    echo "CgroupPlugin=$(cgroup_plugin)" >"$SLURM_NODE_DIR/cgroup.conf"
    export SLURM_CONF=$SLURM_NODE_DIR/slurm.conf
    # In the foreground of a background job, so that their ids are known at once.
    "$slurm_sbin/slurmctld" -D -i >"$SLURM_NODE_DIR/slurmctld.out" 2>&1 &
    SLURM_CONTROLLER_PID=$!
    "$slurm_sbin/slurmd" -D >"$SLURM_NODE_DIR/slurmd.out" 2>&1 &
    SLURM_NODE_PID=$!
    # Up within a minute; a line of either daemon's that says it never will
    # (a name it cannot resolve) ends the wait at once, naming it.
    local deadline=$((SECONDS + 60)) fatal
    until [ "$(sinfo -h -n localhost -o %t 2>/dev/null)" = idle ]; do
        fatal=$(grep -hE -m 1 'Unable to resolve' "$SLURM_NODE_DIR"/*.out "$SLURM_NODE_DIR"/*.log 2>/dev/null | head -n 1)
        if [ -n "$fatal" ]; then
            echo "the test cluster cannot come up: ${fatal#*: }" >&2
            return 1
        fi
        if [ $SECONDS -gt $deadline ] || ! kill -0 "$SLURM_CONTROLLER_PID" 2>/dev/null || ! kill -0 "$SLURM_NODE_PID" 2>/dev/null; then
            SLURM_NODE_MISSING=$(grep -hiE -m 1 'cgroup' "$SLURM_NODE_DIR/slurmd.out" | sed 's/^slurmd: //')
            [ -z "$SLURM_NODE_MISSING" ] || return 2
            echo "the test cluster did not come up; its logs:" >&2
            tail -n 20 "$SLURM_NODE_DIR"/*.log "$SLURM_NODE_DIR"/*.out >&2
            return 1
        fi
        sleep 0.1
    done
}

# Every job first (stopping the daemons would leave running steps behind),
# then both daemons, waiting until each has gone.
slurm_node_stop() {
    [ -n "${SLURM_CONTROLLER_PID:-}" ] || return 0
    scancel --full --quiet --user=root 2>/dev/null
    local tries=0
    while [ -n "$(squeue -h -o %i 2>/dev/null)" ] && [ $tries -lt 300 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    for pid in "$SLURM_NODE_PID" "$SLURM_CONTROLLER_PID"; do
        kill -TERM "$pid" 2>/dev/null
        tries=0
        while kill -0 "$pid" 2>/dev/null && [ $tries -lt 100 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    SLURM_CONTROLLER_PID=
}
