#!/bin/bash
# How long `tarnwick-capture --video` takes for the whole song at 640x360 and
# 30 fps, estimated from a fixed sample: 34 spans of 0.1 s, one at 2 s, 6 s, ...
# 134 s (one in each 4 s of the song), each a capture of its own into FFV1. A
# capture of the black first frame gives what each run spends beside drawing
# (start-up, shader, ffmpeg), which is taken out; the rest is scaled by 40 (the
# song's 136 s over the sample's 3.4 s). With two capture programs (before and
# after a change) the spans run alternately, so both see the same machine.
#
#   bash benchmarks/capture/whole_video_estimate.sh CAPTURE [CAPTURE2]
set -u
captures=()
for program in "$@"; do captures+=("$(realpath -- "$program")"); done
[ ${#captures[@]} -ge 1 ] || { echo "usage: whole_video_estimate.sh CAPTURE [CAPTURE2]" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
trap 'exit 1' INT TERM HUP

seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
    /usr/bin/python3 -c "print($EPOCHREALTIME - $start)"
}
span() {  # CAPTURE FROM TO
    seconds "$1" --video "$work/span.mkv" --size 640x360 --fps 30 --from "$2" --to "$3"
}

declare -a startup drawing
for i in "${!captures[@]}"; do
    # The first frame is black (no exposure), so its capture is all overhead; median of 3.
    startup[i]=$(for _ in 1 2 3; do span "${captures[$i]}" 0 0.0334; done | sort -g | sed -n 2p)
    drawing[i]=0
done
for at in $(seq 2 4 134); do
    line="span at $at s:"
    for i in "${!captures[@]}"; do
        taken=$(span "${captures[$i]}" "$at" "$(/usr/bin/python3 -c "print($at + 0.1)")")
        drawing[i]=$(/usr/bin/python3 -c "print(${drawing[$i]} + max(0.0, $taken - ${startup[$i]}))")
        line+=" $(printf '%.2f' "$taken") s"
    done
    echo "$line" >&2
done
for i in "${!captures[@]}"; do
    /usr/bin/python3 -c "print('${captures[$i]}: start-up %.2f s, whole song estimated %.1f min' % (${startup[$i]}, ${drawing[$i]} * 40 / 60))"
done
