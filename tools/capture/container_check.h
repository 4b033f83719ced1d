// Whether a file is a whole container of its kind, read from its bytes alone:
// its top-level parts fill it exactly, as they do only once the encoder has
// written its end. An MP4 file is a run of boxes that holds the movie's index
// ("moov"); a Matroska file is the EBML header and the segment, nothing after
// it. The sink checks a video before it commits it, and the join checks each
// shard before it reads it: bytes that anyone with write access to a shard's
// folder may have made, so each reading stops at the file's end and never
// walks back.
//
//     std::string why;
//     if (!capture::isWholeContainer(fd, capture::Container::mkv, why))
//         ...  // why: "the file ffmpeg wrote is cut short (1234 bytes)"
#pragma once

#include <string>

#include "container.h"

namespace capture {

// Whether the file behind `fd` is a whole container of kind `container`.
// False with the reason in `why`.
bool isWholeContainer(int fd, Container container, std::string& why);

}  // namespace capture
