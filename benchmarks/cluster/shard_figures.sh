#!/bin/bash
# Figures for splitting a capture into shards, on this machine as a
# single-node Slurm cluster started here (as root): the cluster test's span
# (64x36, 10 fps, 2 s: 20 frames) captured at once, in 4 shards through
# Slurm (submit to joined file), and in 4 shards run by xargs -P 2 then
# joined; and what one shard costs beyond its frames (start-up, GL, the
# shader from Mesa's cache or compiled anew, ffmpeg, the commit), from a
# shard of one frame. Runs interleaved, medians in seconds.
#
#   bash benchmarks/cluster/shard_figures.sh build/tools/capture/tarnwick-capture [runs]
set -u
capture=$(realpath -- "$1")
runs=${2:-5}
root=$(dirname -- "$(realpath -- "$0")")/../..
. "$root/tests/cluster/slurm_node.sh"
work=$(mktemp -d)
trap 'slurm_node_stop; rm -rf -- "$work"' EXIT
trap 'exit 1' INT TERM HUP
PATH=$(dirname -- "$capture"):$PATH
export PATH
cluster=$root/tools/cluster/tarnwick-cluster
span=(--size 64x36 --fps 10 --from 1 --to 3)
slurm_node_start "$work/slurm" || { echo "shard_figures: no test cluster here${SLURM_NODE_MISSING:+: $SLURM_NODE_MISSING}" >&2; exit 1; }

seconds() { local start=$EPOCHREALTIME; "$@" >/dev/null 2>&1 || echo "failed: $*" >&2; echo "$EPOCHREALTIME - $start" | /usr/bin/python3 -c "print(round(eval(input()), 3))"; }
single() { "$capture" --video "$work/single.mkv" "${span[@]}"; }
on_slurm() {
    rm -rf "$work/slurm-shards"
    "$cluster" submit --shards 4 --folder "$work/slurm-shards" "${span[@]}" "$work/slurm.mkv" || return 1
    while [ -n "$(squeue -h -o %i)" ]; do sleep 0.05; done
    "$cluster" status --folder "$work/slurm-shards"
}
with_xargs() {
    rm -rf "$work/xargs-shards"
    printf '%s\n' 1/4 2/4 3/4 4/4 |
        xargs -P 2 -I{} "$capture" --shard {} "${span[@]}" "$work/xargs-shards" || return 1
    "$capture" --join "$work/xargs-shards" --shards 4 --video "$work/xargs.mkv" "${span[@]}"
}
one_frame() { rm -rf "$work/one"; "$capture" --shard 1/20 "${span[@]}" "$work/one"; }
one_frame_cold() { MESA_SHADER_CACHE_DISABLE=true one_frame; }
names=(single on_slurm with_xargs one_frame one_frame_cold)
declare -A times
for ((run = 0; run < runs; run++)); do
    for name in "${names[@]}"; do times[$name]+=" $(seconds "$name")"; done
done
median() { local values; read -ra values <<<"$1"; printf '%s\n' "${values[@]}" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
for name in "${names[@]}"; do printf '%-15s median %6s s  (runs:%s)\n' "$name" "$(median "${times[$name]}")" "${times[$name]}"; done
