// Where tarnwick-capture's frames go (pipeline.h's FrameSink): a PNG file, a
// folder of numbered PNG files, a video with the song as its sound track, or
// a shard of a span with its progress file. Each is made before the slow
// work, so that an unwritable path or a missing ffmpeg fails first; each
// writes through the safe output (safe_output.h), so that a run that fails or
// ends early leaves no partial file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "container.h"
#include "pipeline.h"
#include "timeline.h"

namespace capture {

// A word for the person about a fault beside the work, one that costs only a
// report and never the output ("no progress file: ..."): told when it
// happens, from whichever thread the sink is on, for the caller to show (the
// sinks themselves write nothing on standard error).
using SinkNote = std::function<void(const std::string& note)>;

// Null from each with one line in `error` and the exit status in `status`.

// One frame as a PNG file (or "-", standard output).
std::unique_ptr<FrameSink> openPngFile(const std::string& path, Size size, std::string& error, int& status);

// The frames as DIR/000000.png, DIR/000001.png, ... (the folder made when
// missing; at least six digits, more for a span that needs them). What stands
// under a frame's name is replaced, never written through.
std::unique_ptr<FrameSink> openNumberedPngs(const std::string& folder, std::uint32_t frameCount, Size size,
                                            std::string& error, int& status);

// A video of `span` through ffmpeg, with the song over the same span as its
// sound track (rendered on a thread of its own, once per process). A stopped
// video keeps the frames written; a whole-only one (a join) is written whole
// or not at all.
struct VideoFile {
    std::string path{};
    Container container = Container::mp4;
    Size size{};
    Span span{};
    bool wholeOnly = false;
};
std::unique_ptr<FrameSink> openVideoFile(const VideoFile& video, std::string& error, int& status);

// Shard `shard` of `span` into its file in `folder` (made when missing; see
// shard_files.h): lossless, no sound, tagged with the shard's identity,
// written whole or not at all; its progress file rewritten as the frames go
// (at most once a second, and at the end), saying "failed" or "stopped"
// when the shard ends without its file; each write of it that fails is a
// note.
std::unique_ptr<FrameSink> openShardFile(const std::string& folder, const Span& span, Shard shard, Size size,
                                         SinkNote note, std::string& error, int& status);

}  // namespace capture
