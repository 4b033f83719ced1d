// PNG encoding for tarnwick-capture, through stb_image_write (Debian libstb-dev).
#pragma once

#include <vector>

namespace capture {

// Encodes 8-bit pixels (`channels` per pixel, rows top to bottom) as a PNG in
// memory. Empty on failure.
std::vector<unsigned char> encodePng(const unsigned char* pixels, int width, int height, int channels);

}  // namespace capture
