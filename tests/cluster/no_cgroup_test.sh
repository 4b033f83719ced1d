#!/bin/bash
# The test cluster where the system has no cgroup filesystem (a container, a
# chroot): the node comes up and runs a job, in a mount namespace whose
# /sys/fs/cgroup is unmounted; and where slurmd needs cgroups all the same
# (a stand-in slurmd that says so), the cluster test skips with the reason
# in one line.
#
#   no_cgroup_test.sh TARNWICK_CAPTURE TOOLS_CLUSTER_DIR
set -u
if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/sbin/slurmctld ] || [ ! -x /usr/sbin/slurmd ]; then
    echo "skipped: the test cluster needs root and Debian's slurmctld, slurmd and slurm-client"
    exit 77
fi
here=$(dirname -- "$(realpath -- "$0")")
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
trap 'exit 1' INT TERM HUP
. "$here/../checks.sh"

# A node and one job, with /sys/fs/cgroup gone from this process's view.
cat >"$work/job.sh" <<JOB
. "$here/slurm_node.sh"
trap slurm_node_stop EXIT
slurm_node_start "$work/slurm" || exit 1
sbatch --quiet --output="$work/job.out" --wrap 'echo ran' || exit 1
tries=0
while [ -n "\$(squeue -h -o %i)" ] && [ \$tries -lt 600 ]; do tries=\$((tries + 1)); sleep 0.1; done
JOB
if unshare -m true 2>/dev/null; then
    # shellcheck disable=SC2016 # the inner bash expands it, from its arguments
    unshare -m bash -c 'umount -l /sys/fs/cgroup 2>/dev/null; [ ! -d /sys/fs/cgroup/unified ] && bash "$1"' sh "$work/job.sh" \
        >"$work/node.out" 2>&1
    check "without a cgroup filesystem the node runs a job" grep -qx ran "$work/job.out"
    [ "$failures" -eq 0 ] || tail -n 20 "$work/node.out" "$work"/slurm/*.out
else
    echo "not checked: the node without cgroups (no mount namespace for this process: unshare -m failed)"
fi

# A slurmd that cannot run without cgroups: the cluster test skips.
mkdir "$work/sbin"
ln -s /usr/sbin/slurmctld "$work/sbin/slurmctld"
# shellcheck disable=SC2016 # the fake slurmd's own argument
printf '#!/bin/sh\n[ "$1" = -V ] && { echo "slurm 22.05.8"; exit 0; }\necho "slurmd: error: No filesystem mounted on /sys/fs/cgroup" >&2\nexit 1\n' \
    >"$work/sbin/slurmd"
chmod +x "$work/sbin/slurmd"
said=$(SLURM_SBIN=$work/sbin bash "$here/cluster_test.sh" "$@" 2>&1)
status=$?
check "the cluster test skips ($status)" [ $status -eq 77 ]
check "with the reason in one line ($said)" [ "$said" = "skipped: slurmd needs a cgroup filesystem here (error: No filesystem mounted on /sys/fs/cgroup)" ]

# A slurmd that cannot resolve the controller's name, as in a root whose
# /etc/hosts has no localhost line: it says so every second and runs on; the
# cluster test ends within seconds, naming the line.
# shellcheck disable=SC2016 # the fake slurmd's own argument
printf '#!/bin/sh\n[ "$1" = -V ] && { echo "slurm 22.05.8"; exit 0; }\nwhile :; do echo "slurmd: error: Unable to resolve \\"localhost\\": Host name lookup failure" >&2; sleep 1; done\n' \
    >"$work/sbin/slurmd"
start=$SECONDS
said=$(SLURM_SBIN=$work/sbin bash "$here/cluster_test.sh" "$@" 2>&1)
status=$?
check "a node that cannot resolve a name fails the cluster test ($status)" [ $status -eq 1 ]
check "at the line, not at the wait's end ($((SECONDS - start)) s), naming it ($said)" \
    grep -q 'cannot come up: .*Unable to resolve "localhost"' <<<"$said"

checks_end
