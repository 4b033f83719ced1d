// The containers a video can be written in and what they take: the request
// reads the container from the video's name and checks the picture's size
// against its codecs, before anything is started.
//
//     const auto container = capture::containerOf("out.mkv");   // Container::mkv
//     std::string error;
//     capture::fitsContainer({641, 360}, capture::Container::mp4, error);  // false: an odd width
#pragma once

#include <cctype>
#include <optional>
#include <string>

#include "timeline.h"

namespace capture {

enum class Container { mp4, mkv };  // H.264 and AAC; lossless FFV1 and FLAC

// The container a video's name asks for, by its ending (.mp4, .mkv in any case).
inline std::optional<Container> containerOf(const std::string& path) {
    std::string ending = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ending == ".mp4") return Container::mp4;
    if (ending == ".mkv") return Container::mkv;
    return std::nullopt;
}

// Whether the container's codecs take a picture of `size` (H.264 in yuv420p:
// even sides only). False with one line in `error`.
inline bool fitsContainer(Size size, Container container, std::string& error) {
    if (container != Container::mp4 || (size.width % 2 == 0 && size.height % 2 == 0)) return true;
    error = "H.264 in yuv420p needs an even width and height, not " + std::to_string(size.width) + "x" +
            std::to_string(size.height) + " (or use .mkv)";
    return false;
}

}  // namespace capture
