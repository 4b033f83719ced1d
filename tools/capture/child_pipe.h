// A program run as a child whose standard output the parent reads through a
// pipe: the join's ffmpeg runs that decode a shard or list its tags. The
// child's standard error is the parent's; its standard input is /dev/null.
//
// Use: startChild(); readFully() as the data comes; finishChild() closes the
// pipe and waits for the child.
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

// Starts args[0] (a path) with args. Empty with one line in `error`.
std::optional<Child> startChild(const std::vector<std::string>& args, std::string& error);

// Reads exactly `size` bytes, fewer only at the end of the stream (or on an
// error); returns how many.
std::size_t readFully(Child& child, void* data, std::size_t size);

// Closes the pipe, waits for the child and says whether it exited with 0;
// if not, `error` says how it ended, naming it `what`.
bool finishChild(Child& child, const std::string& what, std::string& error);

}  // namespace capture
