// A program run as a child with one pipe: the parent writes the child's
// standard input, or reads its standard output. The child's standard error
// is the parent's; its other standard descriptor is /dev/null. For the
// shards' own ffmpeg runs (one stream each way), beside the encoder's two.
//
// Use: startChild(); writeFully() or readFully() as the data goes;
// finishChild() closes the pipe and waits for the child.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace capture {

struct Child {
    pid_t pid = -1;
    int fd = -1;  // the parent's end of the pipe
};

enum class PipeTo { childInput, parent };

// Starts args[0] (a path) with args. Empty with one line in `error`.
std::optional<Child> startChild(const std::vector<std::string>& args, PipeTo direction, std::string& error);

// Writes all of `size` bytes; false when the child stopped reading.
bool writeFully(Child& child, const void* data, std::size_t size);

// Reads exactly `size` bytes, fewer only at the end of the stream (or on an
// error); returns how many.
std::size_t readFully(Child& child, void* data, std::size_t size);

// Closes the pipe, waits for the child and says whether it exited with 0;
// if not, `error` says how it ended, naming it `what`.
bool finishChild(Child& child, const std::string& what, std::string& error);

}  // namespace capture
