// Where tarnwick-capture's frames come from (pipeline.h's FrameSource): drawn
// by the scene shader at a span's moments, or decoded from the files of a
// span's shards, in order, for the join.
#pragma once

#include <memory>
#include <string>

#include "drawing.h"
#include "pipeline.h"
#include "timeline.h"

namespace capture {

// Frame i of `span` drawn at framePosition(span, i).
std::unique_ptr<FrameSource> drawnFrames(Drawing& drawing, const Span& span);

// The frames of `span` from its `shardCount` shards in `folder`, each checked
// first: there, and tagged with this span, size and rate. Null with one line
// in `error` (naming every missing or foreign shard) and the exit status in
// `status`.
std::unique_ptr<FrameSource> openShardFrames(const std::string& folder, std::uint32_t shardCount, const Span& span,
                                             Size size, std::string& error, int& status);

}  // namespace capture
