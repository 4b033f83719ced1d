// The scene as tarnwick-capture draws it (see drawing.h).
#include "drawing.h"

#include "exit_status.h"
#include "scene_shader.h"
#include "timing.h"

namespace capture {

std::unique_ptr<Drawing> openDrawing(Size size, std::string& error, int& status,
                                     const std::function<void(const std::string& driver)>& building) {
    auto drawing = std::make_unique<Drawing>();
    drawing->size = size;
    // Every failure counts as exitFailure except a target the driver refuses, which is switched to
    // exitUsage below.
    status = process::exitFailure;
    drawing->renderer = headless::Renderer::open(error);
    if (!drawing->renderer) return nullptr;
    // The target is made before the shader is built, so a size past the driver's limit fails at
    // once rather than after a build that can take a minute.
    if (!drawing->renderer->setTarget(size.width, size.height, headless::TargetFormat::rgba8, error)) {
        status = process::exitUsage;
        return nullptr;
    }
    if (building) building(drawing->renderer->driverDescription());
    drawing->program = drawing->renderer->buildProgram(sceneShaderText, error);
    if (!drawing->program) {
        error = "the scene shader does not build; the driver says:\n" + error;
        return nullptr;
    }
    return drawing;
}

void drawFrame(Drawing& drawing, std::uint32_t position, std::vector<unsigned char>& rgb) {
    const int width = drawing.size.width;
    const int height = drawing.size.height;
    // The clock is the same float conversion as the full-screen programs: position / 88200.
    drawing.renderer->draw(drawing.program, timing::patternTime(position), static_cast<float>(width),
                           static_cast<float>(height));
    const std::vector<unsigned char> rgba = drawing.renderer->readImage();
    rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // Keeps the first three of every four bytes. At 1280x720, the 3,686,400 RGBA bytes become
    // 2,764,800 RGB bytes. rgba must hold at least width x height x 4 bytes.
    for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
        rgb[j] = rgba[i];
        rgb[j + 1] = rgba[i + 1];
        rgb[j + 2] = rgba[i + 2];
    }
}

}  // namespace capture
