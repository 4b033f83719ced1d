#!/bin/bash
# tarnwick-cluster on a real single-node Slurm cluster that this test starts
# and stops: a span in 4 shards joined into the file one capture makes; a
# shard killed before its file was complete, named, rendered again alone and
# joined; and a folder that holds another capture refused.
#
#   cluster_test.sh TARNWICK_CAPTURE TOOLS_CLUSTER_DIR
set -u
if [ "$(id -u)" -ne 0 ] || [ ! -x "${SLURM_SBIN:-/usr/sbin}/slurmctld" ] || [ ! -x "${SLURM_SBIN:-/usr/sbin}/slurmd" ]; then
    echo "skipped: the test cluster needs root and Debian's slurmctld, slurmd and slurm-client"
    exit 77
fi
capture=$1
cluster=$2/tarnwick-cluster
here=$(dirname -- "$(realpath -- "$0")")
. "$here/slurm_node.sh"
work=$(mktemp -d)
trap 'slurm_node_stop; rm -rf -- "$work"' EXIT
trap 'exit 1' INT TERM HUP
PATH=$(dirname -- "$capture"):$PATH
export PATH
export TARNWICK_JOB_SCRIPT=$2/tarnwick-capture.sbatch
span=(--size 64x36 --fps 10 --from 1 --to 3)  # 20 frames, shards of 5
. "$here/../checks.sh"

# Until no job is left in the queue (sbatch --wait lags by seconds); the
# limit is a safety net only.
wait_for_queue() {
    local tries=0
    while [ -n "$(squeue -h -o %i)" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 1200 ]; then
            echo "FAILED: jobs still queued after 2 minutes" >&2
            squeue >&2
            exit 1
        fi
        sleep 0.1
    done
}

# A file's picture as RGB bytes, or its sound as 24-bit samples.
decode() { /usr/bin/ffmpeg -v error -i "$1" -map 0:"$2":0 -f "$3" "${@:4}" -; }
same_frames() { cmp -s <(decode "$1" v rawvideo -pix_fmt rgb24) <(decode "$2" v rawvideo -pix_fmt rgb24); }
same_sound() { cmp -s <(decode "$1" a s24le -c:a pcm_s24le) <(decode "$2" a s24le -c:a pcm_s24le); }
probe() { /usr/bin/ffprobe -v error -count_frames -select_streams "$2" -show_entries "$3" -of csv=p=0 "$1"; }
near() { /usr/bin/python3 -c "import sys; sys.exit(abs($1 - $2) > $3)"; }
array_of() { sed -n 's/^array //p' "$1/cluster.state" | tail -n 1; }
show_logs() { tail -n 5 "$1"/*.log "$SLURM_NODE_DIR"/slurmctld.log >&2 2>/dev/null; }

slurm_node_start "$work/slurm"
case $? in
0) ;;
2) echo "skipped: slurmd needs a cgroup filesystem here ($SLURM_NODE_MISSING)"; exit 77 ;;
*) exit 1 ;;
esac
"$capture" --video "$work/reference.mkv" "${span[@]}" 2>/dev/null || { echo "FAILED: the reference capture"; exit 1; }

# The whole span in 4 shards, joined as .mkv and then (the shards all there,
# only the join runs) as .mp4.
"$cluster" submit --shards 4 --folder "$work/shards" "${span[@]}" --partition main --time 10 --cpus-per-task 1 \
    "$work/joined.mkv" >/dev/null
wait_for_queue
said=$("$cluster" status --folder "$work/shards")
check "status: all done and joined ($said)" [ $? -eq 0 ]
check "status counts the frames and shards" grep -q "20 of 20 frames drawn; 4 of 4 shards done" <<<"$said"
check "joined .mkv: the reference's frames" same_frames "$work/joined.mkv" "$work/reference.mkv"
check "joined .mkv: the reference's samples" same_sound "$work/joined.mkv" "$work/reference.mkv"
said=$("$cluster" submit --shards 4 --folder "$work/shards" "${span[@]}" "$work/joined.mp4")
check "a second submit with every shard there submits only the join" [ "$(grep -c submitted <<<"$said")" -eq 1 ]
wait_for_queue
rate=$(probe "$work/reference.mkv" a stream=sample_rate)
check ".mp4: 20 frames" [ "$(probe "$work/joined.mp4" v stream=nb_read_frames)" = 20 ]
check ".mp4: 2 s of picture" near "$(probe "$work/joined.mp4" v stream=duration)" 2 0.001
check ".mp4: 2 s of sound, within an AAC frame" near "$(probe "$work/joined.mp4" a stream=duration)" 2 "1024 / $rate"
[ "$failures" -eq 0 ] || show_logs "$work/shards"

# Shard 3 killed before its file is complete: named by the status and the
# join, which writes nothing; the next submit renders it alone.
mkdir "$work/stalling"
ln -s "$here/stalling_ffmpeg.sh" "$work/stalling/ffmpeg"
STALL_SHARD=3/4 STALL_MARKER=$work/stalled PATH=$work/stalling:$PATH \
    "$cluster" submit --shards 4 --folder "$work/killed" "${span[@]}" "$work/rejoined.mkv" >/dev/null
tries=0
until [ -d "$work/stalled" ] || [ $tries -gt 600 ]; do tries=$((tries + 1)); sleep 0.1; done
said=$("$cluster" status --folder "$work/killed")
check "status while shard 3 hangs: still going ($said)" [ $? -eq 3 ]
check "status names the shard being drawn" grep -q "^tarnwick-cluster: drawing: .*shard-3-of-4" <<<"$said"
check "status: the join waits" grep -q "^tarnwick-cluster: join: PENDING" <<<"$said"
scancel "$(array_of "$work/killed")_3"
wait_for_queue
said=$("$cluster" status --folder "$work/killed")
check "status after the kill: failed ($said)" [ $? -eq 1 ]
check "status names the killed shard" grep -qE "failed: shard-3-of-4 \((failed|stopped) " <<<"$said"
check "status counts the frames kept" grep -q "15 of 20 frames drawn; 3 of 4 shards done" <<<"$said"
check "the join did not run" [ ! -e "$work/rejoined.mkv" ]
said=$("$capture" --join "$work/killed" --shards 4 --video "$work/rejoined.mkv" "${span[@]}" 2>&1)
check "the join refuses ($said)" [ $? -eq 1 ]
check "the join names the missing shard only" grep -q ": missing shard 3 of 4; nothing written$" <<<"$said"
check "the join writes nothing" [ -z "$(find "$work" -mindepth 1 -maxdepth 1 \( -name '*rejoined*' -o -name '.tarnwick-*' \))" ]
before=$(stat -c '%n %i %Y' "$work"/killed/shard-{1,2,4}-of-4.mkv)
said=$("$cluster" submit --shards 4 --folder "$work/killed" "${span[@]}" "$work/rejoined.mkv")
check "the second submit renders shard 3 alone ($said)" grep -q "submitted shards 3 of 4 as job" <<<"$said"
wait_for_queue
all_done() { "$cluster" status --folder "$1" >/dev/null; }
check "then all is done" all_done "$work/killed"
check "the other shards were left alone" [ "$(stat -c '%n %i %Y' "$work"/killed/shard-{1,2,4}-of-4.mkv)" = "$before" ]
check "rejoined .mkv: the reference's frames" same_frames "$work/rejoined.mkv" "$work/reference.mkv"
check "rejoined .mkv: the reference's samples" same_sound "$work/rejoined.mkv" "$work/reference.mkv"

# A folder holds one capture: another span or size is refused before any job.
said=$("$cluster" submit --shards 4 --folder "$work/killed" --size 32x18 --fps 10 --from 1 --to 3 "$work/other.mkv" 2>&1)
check "another capture into the folder is refused ($said)" [ $? -eq 1 ]
check "and says why" grep -q "holds 4 shards of another capture" <<<"$said"
check "no job was submitted for it" [ -z "$(squeue -h -o %i)" ]
# sbatch's options reach sbatch: a partition the cluster lacks is refused.
said=$("$cluster" submit --shards 2 --folder "$work/elsewhere" "${span[@]}" --partition nosuch "$work/other.mkv" 2>&1)
check "a partition the cluster lacks fails the submit ($said)" [ $? -eq 1 ]

[ "$failures" -eq 0 ] || { show_logs "$work/killed"; echo "$failures checks failed"; exit 1; }
echo "all checks passed"
