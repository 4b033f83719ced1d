#!/bin/bash
# A capture on a Slurm cluster, as tarnwick-cluster submits it: an array job
# with one task per shard, then the join as a job that depends on the array.
# Every node needs tarnwick-capture (and ffmpeg) on PATH, or its path in
# TARNWICK_CAPTURE; FOLDER must be on a filesystem every node shares.
#
#   sbatch --array=1-N tarnwick-capture.sbatch shard FOLDER [--size WxH] [--fps N] [--from T] [--to T]
#   sbatch --dependency=afterok:ARRAY_JOB tarnwick-capture.sbatch join FOLDER --shards N \
#          --video OUT.mkv|OUT.mp4 [--size WxH] [--fps N] [--from T] [--to T]
#
# A shard task is K = SLURM_ARRAY_TASK_ID of N = SLURM_ARRAY_TASK_COUNT, or of
# N = TARNWICK_SHARDS when only some shards are run again (--array=3,7).
#SBATCH --job-name=tarnwick-capture
set -u
capture=${TARNWICK_CAPTURE:-tarnwick-capture}
if [ $# -lt 2 ]; then
    echo "tarnwick-capture.sbatch: give shard or join, then the shared folder and the capture's options" >&2
    exit 2
fi
task=$1
folder=$2
shift 2
case $task in
shard)
    if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
        echo "tarnwick-capture.sbatch: a shard runs as an array task: sbatch --array=1-N ..." >&2
        exit 2
    fi
    exec "$capture" --shard "$SLURM_ARRAY_TASK_ID/${TARNWICK_SHARDS:-$SLURM_ARRAY_TASK_COUNT}" "$@" -- "$folder"
    ;;
join)
    exec "$capture" --join "$folder" "$@"
    ;;
*)
    echo "tarnwick-capture.sbatch: unknown task '$task': give shard or join" >&2
    exit 2
    ;;
esac
