// The lower bounds by which the scene shader leaves work out hold where it
// relies on them, checked on the real GL driver at many points: the
// creature's bound never exceeds its body's distance (for four walk phases,
// two moments of the tail's sway, points inside, around and far from the
// body), the ear's lens is never nearer than the ball around it, the noise
// under the fur stays within the reach the bounds allow it, and where the ground's detail is said not to matter, groundLayer
// gives back the plain dune sample exactly (prints and discs, with and
// without discs on). The equality test checks the same through whole frames;
// this finds a wrong bound at points the frames may not reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gl_session.h"
#include "scene_shader.h"

namespace {

using shadertest::glSession;

constexpr int side = 64;  // side x side points per draw

// x: creatureDist minus its bound (never negative); y: 1 where the ground's
// detail was said not to matter but groundLayer changed the dune sample; z: the
// ear's lens distance minus the bound from its ball (never negative); w: the
// fur's noise, within +-furReach / 0.05 also at the large arguments the fur takes.
const char* boundsMain = R"(
void main() {
    vec2 cell = gl_FragCoord.xy;
    vec2 h1 = hash2(cell);
    vec2 h2 = hash2(cell + 17.0);
    vec2 h3 = hash2(cell + 43.0);

    gaitPhase = 1.6 * floor(4.0 * cell.y / float(z.y));
    poseRig();
    float reach = 1.0 + 6.0 * h3.x * h3.x;  // mostly near the body, some up to 7 times as far
    vec3 q = reach * vec3(6.0 * h1.x, 3.5 + 6.0 * h1.y, -1.0 + 9.0 * h2.x);
    float bodyMargin = creatureDist(q) - creatureLowerBound(q, 0.0);
    vec3 nearEar = earBall.xyz + 0.2 * reach * vec3(h1.y, h2.x, h2.y);  // in and around the lens
    float earMargin = vesicaDist(nearEar, joints[12], joints[13], 0.03) -
                      (length(nearEar - earBall.xyz) - earBall.w - 0.01);

    creaturePos = vec3(0.0, 1.0, 1000.0);
    discsOn = h3.y < 0.0 ? 0.0 : 1.0;
    vec3 p = vec3(2.5 * h1.x, 0.0, 30.0 * h2.x);
    p.y = 0.35 * abs(h2.y) - 0.1 - terrainHeight(p);  // from a little under the surface
    vec4 base = duneSample(p);
    bool wrongGround = !groundDetailMayMatter(p, base.w) && groundLayer(p, base) != base;

    vec2 noiseAt = (h1 + 0.37 * h2) * exp2(14.0 * (0.5 + 0.5 * h3.y));  // up to some 2 10^4 from the origin
    float noise = simplexNoise(noiseAt);

    f = vec4(bodyMargin, wrongGround ? 1.0 : 0.0, earMargin, noise);
}
)";

TEST(SceneBounds, CreatureAndGroundBoundsHoldAtManyPoints) {
    auto& session = glSession();
    ASSERT_NE(session.renderer, nullptr) << session.error;
    std::string log;
    const unsigned program = shadertest::programFor(shadertest::wrapSceneText(sceneShaderText, boundsMain), log);
    ASSERT_NE(program, 0u) << log;
    std::string error;
    ASSERT_TRUE(session.renderer->setTarget(side, side, headless::TargetFormat::rgba32f, error)) << error;

    for (const float tailTime : {0.3f, 17.9f}) {
        session.renderer->draw(program, tailTime);
        const std::vector<float> values = session.renderer->readFloats();
        int bodyViolations = 0, groundViolations = 0, earViolations = 0, noiseViolations = 0;
        float largestNoise = 0.0f;
        float smallestMargin = 1e30f;
        for (std::size_t i = 0; i < values.size(); i += 4) {
            bodyViolations += !(values[i] >= 0.0f);
            groundViolations += values[i + 1] != 0.0f;
            earViolations += !(values[i + 2] >= 0.0f);
            noiseViolations += !(std::abs(values[i + 3]) <= 1.05f);
            largestNoise = std::max(largestNoise, std::abs(values[i + 3]));
            smallestMargin = std::min(smallestMargin, values[i]);
        }
        EXPECT_EQ(bodyViolations, 0) << "creature bound above the body's distance (T = " << tailTime
                                     << ", smallest margin " << smallestMargin << ")";
        EXPECT_EQ(groundViolations, 0) << "groundLayer changed the dune sample where the detail was said not to matter";
        EXPECT_EQ(earViolations, 0) << "the ear's lens came nearer than the bound from its ball";
        EXPECT_EQ(noiseViolations, 0) << "simplexNoise beyond the fur's reach, up to " << largestNoise;
    }
}

}  // namespace
