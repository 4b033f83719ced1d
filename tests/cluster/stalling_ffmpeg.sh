#!/bin/bash
# ffmpeg for the cluster test, first on PATH: the first time it is asked to
# write shard STALL_SHARD (K/N, read from the shard's tag) it takes no frames
# and never ends, so that the shard can be killed before its file is
# complete, and makes the folder STALL_MARKER to say so; every other run is
# the real ffmpeg.
if [[ "$*" == *" shard=$STALL_SHARD "* ]] && mkdir "$STALL_MARKER" 2>/dev/null; then
    exec sleep 120
fi
exec /usr/bin/ffmpeg "$@"
