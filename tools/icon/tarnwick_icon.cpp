// tarnwick-icon: packs a square still into a Windows icon file holding it at
// each size given, every image a PNG (Windows reads PNG images in an icon at
// any size). The still itself stands for its own size; the smaller sizes are
// filtered down from it. The same still gives the same bytes.
//
//   tarnwick-icon STILL.png OUT.ico SIZE...      SIZE from 1 to 256
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exit_status.h"
#include "png_writer.h"
#include "program_name.h"
#include "safe_output.h"
#include "standard_streams.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int channels = 4;  // RGBA, as an icon's PNG images are

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", process::programName(), message.c_str());
    return status;
}

void putLe(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
    process::openStandardDescriptors();
    process::setProgramName("tarnwick-icon");
    process::removeTemporaryFilesOnSignals();
    if (argc < 4) return fail(process::exitUsage, "usage: tarnwick-icon STILL.png OUT.ico SIZE...");

    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i) {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || size < 1 || size > 256)
            return fail(process::exitUsage, "the size '" + std::string(argv[i]) + "' is not a whole number from 1 to 256");
        sizes.push_back(static_cast<int>(size));
    }

    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<unsigned char> still{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) return fail(process::exitFailure, "cannot read '" + std::string(argv[1]) + "'");
    int width = 0, height = 0, components = 0;
    unsigned char* pixels = stbi_load_from_memory(still.data(), static_cast<int>(still.size()), &width, &height,
                                                  &components, channels);
    if (!pixels) return fail(process::exitFailure, "'" + std::string(argv[1]) + "' is no PNG image it can read");
    std::vector<unsigned char> rgba(pixels, pixels + static_cast<std::size_t>(width) * height * channels);
    stbi_image_free(pixels);
    if (width != height) return fail(process::exitFailure, "the still is not square");

    std::vector<std::vector<unsigned char>> images;
    for (const int size : sizes) {
        if (size > width) return fail(process::exitUsage, "the size " + std::to_string(size) + " is above the still's");
        if (size == width) {
            images.push_back(still);
            continue;
        }
        std::vector<unsigned char> smaller(static_cast<std::size_t>(size) * size * channels);
        if (!stbir_resize_uint8(rgba.data(), width, height, 0, smaller.data(), size, size, 0, channels))
            return fail(process::exitFailure, "could not make the image of size " + std::to_string(size));
        images.push_back(capture::encodePng(smaller.data(), size, size, channels));
        if (images.back().empty())
            return fail(process::exitFailure, "could not encode the image of size " + std::to_string(size));
    }

    // The header, one entry of 16 bytes per image (a size of 256 is written
    // as 0), then the images.
    std::vector<unsigned char> icon;
    putLe(icon, 0, 2);
    putLe(icon, 1, 2);  // an icon, not a cursor
    putLe(icon, static_cast<std::uint32_t>(images.size()), 2);
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        icon.push_back(static_cast<unsigned char>(sizes[i] & 0xFF));
        icon.push_back(static_cast<unsigned char>(sizes[i] & 0xFF));
        putLe(icon, 0, 2);   // no palette
        putLe(icon, 1, 2);   // planes
        putLe(icon, 32, 2);  // bits per pixel
        putLe(icon, static_cast<std::uint32_t>(images[i].size()), 4);
        putLe(icon, offset, 4);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) icon.insert(icon.end(), image.begin(), image.end());

    std::string error;
    int status = process::exitFailure;
    auto out = process::SafeOutput::open(argv[2], error, status);
    if (!out) return fail(status, error);
    if (!out->write(icon.data(), icon.size(), error) || !out->commit(error)) return fail(process::exitFailure, error);
    return process::exitSuccess;
}
