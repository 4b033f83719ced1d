// The scene text draws the same picture as the reference text it was made
// faster from: at every benchmark moment and at moments spread over the whole
// song (the cuts, the wipes, the flash, the dissolve, the fades, the last
// frame), every pixel within 1/255 per channel of the reference's and at least
// 99.9% of the pixels bit-identical, in the 8-bit target the piece draws into.
// A small size keeps the reference's frames affordable on llvmpipe; each text
// is built once, and compiled once, for this one target format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "timing.h"
#include "gl_session.h"
#include "reference_scene_shader.h"
#include "scene_moments.h"
#include "scene_shader.h"

using namespace timing;

namespace {

using shadertest::glSession;

constexpr int frameWidth = 160;
constexpr int frameHeight = 90;
constexpr double minimumIdentical = 0.999;

struct Moment {
    const char* what;
    float patternTime;
};

float at(double moment) { return patternTime(static_cast<std::uint32_t>(moment * patternTimeUnit)); }

// Further moments, beside the benchmark's.
const std::vector<Moment>& songMoments() {
    static const std::vector<Moment> moments = {
        {"black before the fade-in", at(0.5)},
        {"fade-in", at(1.5)},
        {"following, early", at(3.0)},
        {"following", at(9.0)},
        {"last position before the cut at 12", patternTime(12 * patternTimeUnit - 1)},
        {"cut at 12: the creature jumps forward", at(12.0)},
        {"from the side", at(15.5)},
        {"cut at 16: the wipe still beyond the left edge", at(16.0)},
        {"the wipe entering", at(17.0)},
        {"the wipe near its end", at(19.8)},
        {"cut at 20: the wipe runs on", at(20.0)},
        {"shot 5, wipe at the middle", at(21.0)},
        {"shot 5, wipe on the right", at(23.5)},
        {"cut at 24: far view, two creatures on the left", at(24.0)},
        {"far view darkening", at(30.0)},
        {"the flash rising", at(31.6)},
        {"the flash", at(31.75)},
        {"the flash's end", at(31.95)},
        {"cut at 32: discs, the second creature everywhere", at(32.0)},
        {"the dissolve beginning", at(33.0)},
        {"the dissolve half done", at(34.5)},
        {"dissolved, sinking and fading", at(35.5)},
        {"nearly black", at(36.8)},
        {"black between the fade-out and the aerial shots", at(38.0)},
        {"cut at 40: aerial", at(40.0)},
        {"aerial, higher", at(50.0)},
        {"cut at 52: the eye falls behind", at(52.0)},
        {"falling behind", at(56.0)},
        {"far behind", at(64.0)},
        {"the last frame", patternTime(5997055)},
    };
    return moments;
}

struct Difference {
    int maxChannelDifference = 0;  // 8-bit levels
    double identical = 0;          // share of pixels with all four channels equal
};

Difference compareBytes(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    Difference d;
    std::size_t same = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        bool equal = true;
        for (int k = 0; k < 4; ++k) {
            const int diff = std::abs(a[i + k] - b[i + k]);
            d.maxChannelDifference = std::max(d.maxChannelDifference, diff);
            equal = equal && diff == 0;
        }
        same += equal;
    }
    d.identical = static_cast<double>(same) / static_cast<double>(a.size() / 4);
    return d;
}

TEST(SceneEquality, FastTextDrawsTheReferencePictureOverTheSong) {
    auto& session = glSession();
    ASSERT_NE(session.renderer, nullptr) << session.error;
    std::string log;
    const unsigned reference = shadertest::programFor(referenceSceneShaderText, log);
    ASSERT_NE(reference, 0u) << log;
    const unsigned fast = shadertest::programFor(sceneShaderText, log);
    ASSERT_NE(fast, 0u) << log;

    std::vector<Moment> moments;
    for (const auto& m : shadertest::benchmarkMoments) moments.push_back({m.name, m.patternTime});
    moments.insert(moments.end(), songMoments().begin(), songMoments().end());

    std::string error;
    ASSERT_TRUE(session.renderer->setTarget(frameWidth, frameHeight, headless::TargetFormat::rgba8, error)) << error;
    int worstDifference = 0;
    double worstIdentical = 1;
    for (const auto& m : moments) {
        session.renderer->draw(reference, m.patternTime);
        const auto referenceImage = session.renderer->readImage();
        session.renderer->draw(fast, m.patternTime);
        const Difference bytes = compareBytes(referenceImage, session.renderer->readImage());

        EXPECT_LE(bytes.maxChannelDifference, 1) << m.what << " (T = " << m.patternTime << ")";
        EXPECT_GE(bytes.identical, minimumIdentical) << m.what << " (T = " << m.patternTime << ")";
        worstDifference = std::max(worstDifference, bytes.maxChannelDifference);
        worstIdentical = std::min(worstIdentical, bytes.identical);
    }
    std::printf("%zu moments at %dx%d: largest channel difference %d/255, bit-identical pixels %.3f%% at the worst "
                "moment\n",
                moments.size(), frameWidth, frameHeight, worstDifference, 100 * worstIdentical);
}

}  // namespace
