// The scene as tarnwick-capture draws it: one headless GL context with the
// scene shader built, a target of the asked size, and a frame drawn for a
// playback position with the clock and uniforms of the full-screen programs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "headless.h"
#include "timeline.h"

namespace capture {

struct Drawing {
    std::unique_ptr<headless::Renderer> renderer;
    unsigned program = 0;
    Size size;
};

// Opens the GL, makes the target (a size beyond the driver's limit fails with
// `status` process::exitUsage) and builds the scene shader, first telling
// `building` the driver's own description (a first build on llvmpipe takes up
// to a minute, which the caller may want to explain). Null with one line in
// `error` and the exit status in `status`.
std::unique_ptr<Drawing> openDrawing(Size size, std::string& error, int& status,
                                     const std::function<void(const std::string& driver)>& building = nullptr);

// The frame at `position` as RGB pixels, rows from the top. The shader's
// alpha carries the marched distance, which the piece never shows (no
// blending): the image keeps colour only.
void drawFrame(Drawing& drawing, std::uint32_t position, std::vector<unsigned char>& rgb);

}  // namespace capture
