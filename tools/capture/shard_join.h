// The join of a span's shards (see shard.h) into the video one --video run
// would write: every shard is checked first (present, and tagged with this
// span, size and rate), then each one's frames are decoded in order and fed
// to the same video output as a single capture's drawn frames, with the
// song's sound over the whole span.
#pragma once

#include <string>

#include "capture_args.h"

namespace capture {

// Joins the options.shardCount shards in options.shardDirectory into
// options.output. False with one line in `error` (naming every missing or
// foreign shard) and the exit status in `status`; nothing is then written.
bool joinShards(const Options& options, std::string& error, int& status);

}  // namespace capture
