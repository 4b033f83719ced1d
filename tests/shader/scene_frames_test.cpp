// Whole frames of the scene shader on the real GL driver, at a small size:
// black while the exposure is 0 (before pattern time 1, and between 37 and
// 40), something to see in every shot range. Moments are playback positions
// turned into pattern time by the shell's own clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "timing.h"
#include "gl_session.h"
#include "scene_shader.h"

using namespace timing;

namespace {

using shadertest::glSession;

constexpr int frameWidth = 64;
constexpr int frameHeight = 36;

struct FrameCase {
    const char* what;
    std::uint32_t position;  // playback position in samples
    bool black;
};

constexpr std::uint32_t at(double patternTime) { return static_cast<std::uint32_t>(patternTime * patternTimeUnit); }

constexpr FrameCase frameCases[] = {
    {"start of the song", 0, true},
    {"fade-in not begun", at(0.5), true},
    {"last position before pattern time 1", at(1.0) - 1, true},
    {"shots 8-9 after the fade-out", at(37.0), true},
    {"between the fade-out and the aerial shots", at(38.5), true},
    {"last position before pattern time 40", at(40.0) - 1, true},
    {"shots 0-2, following from behind", at(6.0), false},
    {"shot 3, from the side", at(14.0), false},
    {"shot 4, wipe to the second creature", at(18.0), false},
    {"shot 5, wipe running on", at(22.0), false},
    {"shots 6-7, far view darkening", at(28.0), false},
    {"shots 8-9, dissolve and discs", at(34.0), false},
    {"shots 10-12, aerial over the trail", at(46.0), false},
    {"shots 13 on, the eye falls behind", at(60.0), false},
    {"the song's last position", 5997055, false},
};

TEST(SceneFrames, BlackWhileExposureIsZeroAndVisibleInEveryShotRange) {
    auto& session = glSession();
    ASSERT_NE(session.renderer, nullptr) << session.error;
    std::string log;
    const unsigned program = shadertest::programFor(sceneShaderText, log);
    ASSERT_NE(program, 0u) << log;
    std::string error;
    ASSERT_TRUE(session.renderer->setTarget(frameWidth, frameHeight, headless::TargetFormat::rgba32f, error)) << error;

    for (const auto& c : frameCases) {
        const float T = patternTime(c.position);
        session.renderer->draw(program, T);
        const std::vector<float> pixels = session.renderer->readFloats();
        int nonFinite = 0, nonZero = 0;
        double brightness = 0;  // mean of the displayed (clamped) colour
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            for (int k = 0; k < 3; ++k) {
                const float value = pixels[i + k];
                if (!std::isfinite(value)) {
                    ++nonFinite;
                    continue;
                }
                if (value != 0.0f) ++nonZero;
                brightness += std::clamp(value, 0.0f, 1.0f);
            }
        }
        brightness /= static_cast<double>(frameWidth * frameHeight * 3);
        EXPECT_EQ(nonFinite, 0) << c.what << " (T = " << T << "): colours that are not numbers";
        if (c.black)
            EXPECT_EQ(nonZero, 0) << c.what << " (T = " << T << ") should be black";
        else
            EXPECT_GT(brightness, 0.02) << c.what << " (T = " << T << ") should show something";
    }
}

}  // namespace
