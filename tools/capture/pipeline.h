// tarnwick-capture's one loop: frames come from a source (drawn by the scene
// shader, or decoded from a span's shards), go through a writer thread to a
// sink (a PNG file, numbered PNG files, a video, a shard with its progress
// file), with progress reported after each frame to a callback of the
// caller's (progress.h draws it). The source works on this thread (llvmpipe
// spreads each drawing over the cores) while the writer hands the previous
// frames to the sink; at most two frames wait between them.
//
// How a run ends, in the words used throughout the capture:
//   stop    a person's request: the first SIGINT or SIGTERM (stopOnSignals())
//           sets process::signalSeen; no frame is taken after the current one. A second
//           signal ends the program at once, leaving no partial file.
//   close   the sink's ending in order, after its last frame: it makes its
//           file whole and commits it, or refuses, and then nothing is written
//           (a shard or a join is whole or not written; so is a video or a
//           PNG file of no frame).
//   abort   the sink's ending by force: when close has not returned
//           stopGraceSeconds (stop_grace.h) after a stop (a sink that takes
//           nothing more), the sink ends what it was waiting on, and nothing
//           is written.
// What came of the run is its Outcome: complete (every frame, closed),
// stopped (a stop came first, and the sink closed with the frames written),
// refused (a stop came first, and the sink would not close with them),
// failed (the source, a write or close failed) or aborted.
//
// Use: the sink made (so that a bad path, or a program the sink needs and
// does not find, fails before the slow work), the source made,
// stopOnSignals() for a run that keeps what a stop leaves, then runPipeline().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stop_grace.h"

namespace capture {

// Makes the first SIGINT or SIGTERM set process::signalSeen (signals.h); a second one ends the
// program at once, removing the temporary files (the sink's children end with it).
void stopOnSignals();

// Where the frames come from, in order.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual std::uint32_t frameCount() const = 0;
    // Frame `frame` (0, 1, ... in order) as RGB pixels, rows from the top.
    // False with one line in `error`.
    virtual bool next(std::uint32_t frame, std::vector<unsigned char>& rgb, std::string& error) = 0;
};

// Where the frames go.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Before the first frame, on the loop's thread (a child started here dies
    // with that thread). False with one line in `error`.
    virtual bool start(std::string& error) = 0;
    // On the writer thread, for frames 0, 1, ... in order.
    virtual bool write(std::uint32_t frame, const std::vector<unsigned char>& rgb, std::string& error) = 0;
    // On the writer thread, after the last frame written (`frames` of them);
    // false leaves no file.
    virtual bool close(std::uint32_t frames, std::string& error) = 0;
    // From the loop's thread when a stop finds close() or write() hung: makes
    // them return, failed, and names what it ended as messages name it (the
    // program that writes the file). Empty when nothing can be aborted.
    virtual std::optional<std::string> abort() { return std::nullopt; }
    // What the sink writes ("video", "shard") and where, for messages.
    virtual std::string kind() const = 0;
    virtual std::string name() const = 0;
};

enum class Outcome { complete, stopped, refused, failed, aborted };

struct RunResult {
    Outcome outcome = Outcome::failed;
    std::uint32_t framesWritten = 0;
};

// Frames taken so far, and seconds since the first one began: told after
// each frame (progressOnStandardError() in progress.h shows it to a person).
using ProgressReport = std::function<void(std::uint32_t framesTaken, double seconds)>;

// Starts the sink, takes every frame of the source until the end or a stop,
// and closes the sink (aborting it when a stop's grace period runs out). One
// line in `error` unless the outcome is complete or stopped.
RunResult runPipeline(FrameSource& source, FrameSink& sink, const ProgressReport& progress, std::string& error);

}  // namespace capture
