// Where a shard of a span goes (see shard.h): ffmpeg writing the frames as
// lossless FFV1 in Matroska, without sound, tagged with the shard's identity,
// committed only when every frame of the shard is in; and the progress file
// rewritten as the frames go (at most once a second, and at the end), which
// says "failed" or "stopped" when the shard ends without its file.
//
// Use: openShardOutput() with the options as parsed (the whole span), then
// captureSpan() with shardSpan() of it in place of the span.
#pragma once

#include <memory>
#include <string>

#include "capture_args.h"
#include "span_capture.h"

namespace capture {

// The shard's file in options.output (a folder, made when missing). Null with
// one line in `error` and the exit status in `status`.
std::unique_ptr<SpanOutput> openShardOutput(const Options& options, std::string& error, int& status);

}  // namespace capture
