// tarnwick-capture: a still of any moment of the piece as a PNG, drawn by the
// scene shader through the headless renderer, with the clock and the uniforms
// of the full-screen programs. Run with --help for its use.
//
// Order of work: parse the command line, open the output (so an unwritable
// path fails before the slow part), open the GL, check the size against the
// driver, build the shader, draw, encode, and commit the output. Any failure
// or interrupt removes the temporary file (see safe_output.h).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_args.h"
#include "headless.h"
#include "png_writer.h"
#include "safe_output.h"
#include "scene_shader.h"
#include "timing.h"

namespace {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "tarnwick-capture: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    tools::ensureStandardDescriptors();
    tools::removeTemporaryFilesOnSignals();
    std::string error;
    auto options = capture::parseOptions({argv + 1, argv + argc}, error);
    if (!options) return fail(tools::exitUsage, error);
    if (options->help) {
        std::fputs(capture::usage().c_str(), stdout);
        return 0;
    }
    const int width = options->size.width;
    const int height = options->size.height;
    if (static_cast<long long>(width) * 9 != static_cast<long long>(height) * 16)
        std::fprintf(stderr,
                     "tarnwick-capture: note: %dx%d is not 16:9; the piece is framed for 16:9, so the "
                     "framing of this image differs from the piece's\n",
                     width, height);

    int status = 0;
    auto out = tools::SafeOutput::open(options->output, error, status);
    if (!out) return fail(status, error);

    auto renderer = headless::Renderer::open(error);
    if (!renderer) return fail(tools::exitFailure, error);
    if (!renderer->setTarget(width, height, headless::TargetFormat::rgba8, error))
        return fail(tools::exitUsage, error);

    const auto start = std::chrono::steady_clock::now();
    std::fprintf(stderr, "tarnwick-capture: building the scene shader (%s)\n",
                 renderer->driverDescription().c_str());
    const unsigned program = renderer->buildProgram(sceneShaderText, error);
    if (!program) return fail(tools::exitFailure, "the scene shader does not build; the driver says:\n" + error);

    const float moment = patternTime(options->position);
    std::fprintf(stderr, "tarnwick-capture: rendering %s (position %u, pattern time %.6f) at %dx%d\n",
                 capture::formatPosition(options->position).c_str(), options->position,
                 static_cast<double>(moment), width, height);
    const auto drawStart = std::chrono::steady_clock::now();
    renderer->draw(program, moment, static_cast<float>(width), static_cast<float>(height));
    const auto drawEnd = std::chrono::steady_clock::now();

    // The shader's alpha carries the marched distance, which the piece never
    // shows (no blending): the image keeps colour only.
    const std::vector<unsigned char> rgba = renderer->readImage();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
        rgb[j] = rgba[i];
        rgb[j + 1] = rgba[i + 1];
        rgb[j + 2] = rgba[i + 2];
    }
    const std::vector<unsigned char> png = capture::encodePng(rgb.data(), width, height, 3);
    if (png.empty()) return fail(tools::exitFailure, "could not encode the PNG");
    if (!out->write(png.data(), png.size(), error) || !out->commit(error)) return fail(tools::exitFailure, error);

    const auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::fprintf(stderr, "tarnwick-capture: wrote %s (%dx%d; frame %.2f s, total %.2f s)\n", out->name().c_str(),
                 width, height, seconds(drawStart, drawEnd), seconds(start, std::chrono::steady_clock::now()));
    return 0;
}
