// PNG encoding through stb_image_write; this file holds its implementation.
#include "png_writer.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace capture {

namespace {
// Called by stbi_write_png_to_func with each piece of encoded bytes as it is produced; the context
// is the output vector, so the pieces are appended in the order they come.
void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}
}  // namespace

std::vector<unsigned char> encodePng(const unsigned char* pixels, int width, int height, int channels) {
    std::vector<unsigned char> out;
    // The row stride is width * channels, so rows must be packed with no padding; a failed encode
    // clears whatever bytes were already appended, so empty is the only sign of failure.
    if (!stbi_write_png_to_func(append, &out, width, height, channels, pixels, width * channels)) out.clear();
    return out;
}

}  // namespace capture
