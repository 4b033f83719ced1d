// The files of a span split into shards for machines that render in
// parallel (timeline.h cuts the shards' frames): a shard is one file in a
// folder shared by all shards, named for K and N, tagged with what it holds so
// that the join can refuse shards of another capture; beside it, a progress
// file that the shard rewrites as it goes. Pure text, so the tests can drive it.
//
//   folder/shard-2-of-4.mkv        lossless picture, no sound
//   folder/shard-2-of-4.progress   "drawing 3 of 5 (span: 20 frames)", then "done 5 of 5 ..."
//                                  or, ended without its file, "failed ..." or "stopped ..."
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "timeline.h"

namespace capture {

// "shard-K-of-N.mkv" and "shard-K-of-N.progress", inside the folder.
std::string shardFileName(Shard shard);
std::string shardProgressName(Shard shard);

// What a shard holds, one line for its file's tag: the whole span exactly
// (decimals without trailing zeros, so "2.50" and "2.5" agree), the size, and
// which frames of it:
//   from=2.5 fps=10 frames=20 size=64x36 shard=2/4 first=5 count=5
std::string shardIdentity(const Span& span, Size size, Shard shard);

// The tag of a shard's file that holds its identity.
inline constexpr const char* shardTagKey = "TARNWICK_SHARD";

// The whole capture an identity belongs to (its text up to " shard="), for
// messages that say why a shard does not fit.
std::string captureOfIdentity(const std::string& identity);

// The progress file's line: the shard's frames written of its own, and the
// whole span's count, so that any one shard tells the total.
std::string shardProgressLine(const char* state, std::uint32_t done, std::uint32_t total, std::uint32_t spanFrames);

}  // namespace capture
