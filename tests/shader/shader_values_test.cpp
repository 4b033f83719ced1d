// Values of the scene shader's own functions, computed by the real GL driver:
// the noise and distance toolkit, the posed skeleton, and a few pieces of the
// ground and the world. One test text is built from the scene text (its main
// renamed) plus a main that picks a case by the pixel's x and writes the
// result into f; it is drawn once into an N x 1 float target and read back.
// Also: the driver places the uniforms at the locations the programs rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl_session.h"
#include "scene_shader.h"

namespace {

using shadertest::glSession;

// A case: GLSL statements that leave the result in `vec4 r`, and the values
// expected in its first components.
struct ValueCase {
    const char* what;
    // Pasted verbatim into an else-if branch of the generated main, so it must be complete
    // statements ending in semicolons; any local it declares lives only in that branch.
    const char* glsl;
    // Only as many components of r as are listed here are checked; the rest are ignored.
    std::vector<float> expected;
    // The absolute error EXPECT_NEAR allows; 0 demands the exact float.
    float tolerance;
};

// A named set of cases that one test checks together through checkGroup.
struct CaseGroup {
    const char* name;
    std::vector<ValueCase> cases;
};

const std::vector<CaseGroup>& caseGroups() {
    // Each case gets one pixel, in the order listed, starting at pixel 32 after the joints. A case
    // may assign the scene text's globals, such as creaturePos, discsOn or sceneMode. GLSL globals
    // are per invocation, so these settings affect only that case's pixel. Groups and cases may be
    // reordered, because testMain, totalPixels and checkGroup all walk this same vector.
    static const std::vector<CaseGroup> groups = {
        {"noise",
         {
             {"hash2 at the origin", "r.xy = hash2(vec2(0.0));", {-1, -1}, 0},
             {"simplexNoise at the origin", "r.x = simplexNoise(vec2(0.0));", {0}, 0},
         }},
        {"smooth operations",
         {
             {"smoothUnion far apart is the minimum", "r.x = smoothUnion(1.0, 0.0, 0.5);", {0}, 1e-6f},
             {"smoothUnion within k dips below", "r.x = smoothUnion(0.1, 0.0, 0.5);", {-0.08f}, 1e-6f},
             {"smoothUnion is symmetric", "r.x = smoothUnion(0.0, 0.1, 0.5);", {-0.08f}, 1e-6f},
             {"smoothUnion at a = b dips by k/4", "r.x = smoothUnion(0.3, 0.3, 0.2);", {0.25f}, 1e-6f},
             {"smoothUnion from 1e20 returns the shape", "r.x = smoothUnion(1e20, 0.7, 0.2);", {0.7f}, 1e-6f},
             {"smoothSubtract far apart", "r.x = smoothSubtract(1.0, 0.0, 0.5);", {0}, 1e-6f},
             {"smoothSubtract within k rises", "r.x = smoothSubtract(0.1, 0.0, 0.5);", {0.08f}, 1e-6f},
             {"smoothSubtract at b = -a rises by k/4", "r.x = smoothSubtract(-0.2, 0.2, 0.1);", {0.225f}, 1e-6f},
             {"smoothSubtract cuts the first from the second",
              "r.x = smoothSubtract(-1.0, 0.5, 0.1); r.y = smoothSubtract(0.5, -1.0, 0.1);", {1.0f, -0.5f}, 1e-6f},
         }},
        {"triangle",
         {
             {"above the inside", "r.x = triangleDist(vec3(0.25, 0.25, 2.0), vec3(0), vec3(1, 0, 0), vec3(0, 1, 0));",
              {2}, 1e-5f},
             {"on the plate", "r.x = triangleDist(vec3(0.25, 0.25, 0.0), vec3(0), vec3(1, 0, 0), vec3(0, 1, 0));",
              {0}, 1e-5f},
             {"beside edge ab", "r.x = triangleDist(vec3(0.5, -1.0, 0.0), vec3(0), vec3(1, 0, 0), vec3(0, 1, 0));",
              {1}, 1e-5f},
             {"past corner b", "r.x = triangleDist(vec3(2.0, 0.0, 0.0), vec3(0), vec3(1, 0, 0), vec3(0, 1, 0));",
              {1}, 1e-5f},
             {"beside edge bc", "r.x = triangleDist(vec3(1.0, 1.0, 0.0), vec3(0), vec3(1, 0, 0), vec3(0, 1, 0));",
              {0.70710678f}, 1e-5f},
         }},
        {"lens",
         {
             {"centre", "r.x = vesicaDist(vec3(0.0), vec3(0, -1, 0), vec3(0, 1, 0), 0.5);", {-0.5f}, 1e-5f},
             {"widest point", "r.x = vesicaDist(vec3(0.5, 0, 0), vec3(0, -1, 0), vec3(0, 1, 0), 0.5);", {0}, 1e-5f},
             {"tip", "r.x = vesicaDist(vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 1, 0), 0.5);", {0}, 1e-5f},
             {"beside", "r.x = vesicaDist(vec3(1, 0, 0), vec3(0, -1, 0), vec3(0, 1, 0), 0.5);", {0.5f}, 1e-5f},
             {"beyond the tip", "r.x = vesicaDist(vec3(0, 2, 0), vec3(0, -1, 0), vec3(0, 1, 0), 0.5);", {1}, 1e-5f},
         }},
        {"limbs",
         {
             {"capsule at its end", "r.x = limbDist(vec3(0), vec3(0), vec3(0, 0, 1));", {-0.2f}, 1e-6f},
             {"tapered at a, at b and beside the middle",
              "r.x = taperedLimbDist(vec3(0), vec3(0), vec3(0, 0, 1));"
              "r.y = taperedLimbDist(vec3(0, 0, 1), vec3(0), vec3(0, 0, 1));"
              "r.z = taperedLimbDist(vec3(1, 0, 0.5), vec3(0), vec3(0, 0, 1));",
              {-0.65f, -0.1f, 0.625f}, 1e-6f},
         }},
        {"samples and rotation",
         {
             {"nearestOf at equal distance takes the second",
              "r = nearestOf(vec4(1, 0, 0, 0.5), vec4(0, 1, 0, 0.5));", {0, 1, 0, 0.5f}, 0},
             {"nearestOf takes the nearer", "r = nearestOf(vec4(1, 0, 0, 0.2), vec4(0, 1, 0, 0.5));",
              {1, 0, 0, 0.2f}, 0},
             {"rotation2 turns the first axis toward the second",
              "r.xy = rotation2(1.5707964) * vec2(1.0, 0.0); r.zw = rotation2(0.3) * vec2(0.0, 1.0);",
              {0, 1, -0.29552021f, 0.95533649f}, 1e-6f},
         }},
        {"ground",
         {
             {"the surface passes through the origin", "r.x = terrainHeight(vec3(0.0, 5.0, 0.0));", {0}, 0},
             // sin(0.2 z) = -0.2 makes the band factor 0 for every x.
             {"flat where the band factor is 0",
              "float z0 = asin(-0.2) / 0.2;"
              "r.x = terrainHeight(vec3(3.7, 0.0, z0)); r.y = terrainHeight(vec3(-41.0, 0.0, z0));",
              {0, 0}, 1e-5f},
             {"ahead of the creature the base comes back unchanged",
              "creaturePos = vec3(0.0, 1.0, 2.0); r = groundLayer(vec3(0.3, 0.2, 2.5), vec4(0.1, 0.2, 0.3, 0.4));",
              {0.1f, 0.2f, 0.3f, 0.4f}, 0},
             // Cell 0: lateral shift 0.5, prints at x = -0.5, z = 0.5 and x = -1.3, z = 1; none at x = +0.5.
             {"cell 0 carves its prints where they belong, about 0.05 deep at the pad's tip",
              "creaturePos = vec3(0.0, 1.0, 100.0); discsOn = 0.0;"
              "vec3 a = vec3(-0.5, 0.0, 0.5); a.y = -terrainHeight(a);"
              "vec3 b = vec3(-1.3, 0.0, 1.0); b.y = -terrainHeight(b);"
              "vec3 c = vec3(0.5, 0.0, 0.5); c.y = -terrainHeight(c);"
              "r = vec4(groundLayer(a, vec4(sandColour, 0.0)).w, groundLayer(b, vec4(sandColour, 0.0)).w,"
              "         groundLayer(c, vec4(sandColour, 0.0)).w, groundLayer(c, vec4(sandColour, 0.0)).x);",
              {0.05f, 0.05f, 0.0f, 0.86f}, 0.01f},
         }},
        {"world",
         {
             {"the relief leaves a distance of exactly 0.5 alone",
              "vec4 taps = vec4(0.1, 0.2, 0.3, 0.4); vec3 planes = vec3(0.5, -0.7, 0.9);"
              "r.x = furDisplace(0.5, taps, planes, 1.0); r.y = furDisplace(0.7, taps, planes, 26.0);",
              {0.5f, 0.7f}, 0},
             // Taps (k, -k, -k, k) give the normal (1, 0, 0) up to scale: the yz plane's noise alone.
             {"below 0.5 the relief takes the noise of the plane the normal faces",
              "vec4 taps = vec4(1.0, -1.0, -1.0, 1.0); vec3 planes = vec3(0.4, -0.7, 0.9);"
              "r.x = furDisplace(0.3, taps, planes, 1.0); r.y = furDisplace(0.3, taps, planes, 26.0);",
              {0.28f, -0.22f}, 1e-4f},
             // The creature frame turns by 3.14 and adds creaturePos after the turn.
             {"world to creature space",
              "creaturePos = vec3(0.0, 1.0, 0.0);"
              "r = vec4(length(creatureSpace(vec3(0.0, -1.0, 0.0))), creatureSpace(vec3(0.0, -1.0, 10.0)));",
              {0.0f, 0.0159265f, 0.0f, -9.999987f}, 1e-5f},
             {"a march that starts within 0.01 of the sand stops after one step",
              "sceneMode = 1; discsOn = 0.0; dissolve = 0.0; creaturePos = vec3(0.0, 1.0, 1000.0);"
              "gaitPhase = 0.0; poseRig(); rayDir = vec3(0.0, -1.0, 0.0);"
              "float steps; vec4 s = marchRay(vec3(0.0, 0.005, 0.0), steps); r = vec4(steps, s.w, s.xy);",
              {0.01f, 0.005f, 0.86f, 0.7f}, 1e-6f},
             {"a shadow reach of 0.2 or less makes no step and reports full light",
              "r.x = softShadow(vec3(0.0), vec3(0.0, 1.0, 0.0), 0.2);", {2.0f}, 0},
         }},
    };
    // Built on the first call and returned by reference for the rest of the binary's run.
    return groups;
}

// Posed joints (y, z) at gaitPhase 0 and pi/2; x is always 0.
struct JointRow {
    float atZero[2];
    float atQuarter[2];
};
// Row k is compared with pixel k at phase 0 and with pixel 16 + k at phase pi/2, within 0.001 in y
// and in z.
constexpr JointRow posedJoints[16] = {
    {{5.250f, 0.000f}, {4.950f, 0.000f}},   {{4.432f, -6.028f}, {5.042f, -6.082f}},
    {{3.782f, -8.129f}, {4.932f, -8.279f}}, {{3.113f, -3.526f}, {3.363f, -3.806f}},
    {{1.975f, -4.924f}, {1.612f, -4.231f}}, {{1.315f, -6.175f}, {0.200f, -4.139f}},
    {{5.250f, 6.000f}, {4.950f, 6.000f}},   {{5.546f, 0.955f}, {4.801f, 0.989f}},
    {{4.459f, 2.910f}, {2.674f, 1.679f}},   {{5.018f, 4.895f}, {0.621f, 1.874f}},
    {{4.547f, 5.909f}, {-0.293f, 1.230f}},  {{0.250f, 0.000f}, {-0.050f, 0.000f}},
    {{4.284f, -6.505f}, {4.967f, -6.576f}}, {{5.865f, -6.471f}, {6.525f, -6.306f}},
    {{3.999f, -0.660f}, {3.812f, -0.839f}}, {{3.459f, -7.820f}, {4.543f, -8.060f}},
};
// The first case's pixel index as well.
constexpr int jointPixels = 32;  // pixels 0-15: phase 0, 16-31: phase pi/2

// Each fragment takes its index from gl_FragCoord.x; pixel centres lie at i + 0.5, so int() yields
// i. Pixels below 32 set gaitPhase (1.5707964 is pi/2 as a float), pose the rig and write one
// joint with w 0. Each case then adds "else if (i == n)", with n counting up from 32. Any pixel no
// branch covers stays vec4(0.0).
std::string testMain() {
    std::string text =
        "void main() {\n"
        "    int i = int(gl_FragCoord.x);\n"
        "    vec4 r = vec4(0.0);\n"
        "    if (i < 32) {\n"
        "        gaitPhase = i < 16 ? 0.0 : 1.5707964;\n"
        "        poseRig();\n"
        "        r = vec4(joints[i < 16 ? i : i - 16], 0.0);\n"
        "    }\n";
    // Must start and advance exactly as checkGroup does, or the values would be read from the
    // wrong pixel.
    int pixel = jointPixels;
    for (const auto& group : caseGroups())
        for (const auto& c : group.cases)
            text += "    else if (i == " + std::to_string(pixel++) + ") { " + c.glsl + " }\n";
    // f is the scene text's output, so r's four components land unchanged in the float target.
    text += "    f = r;\n}\n";
    return text;
}

// The target's width. With the groups above it is 32 + 2 + 9 + 5 + 5 + 2 + 3 + 4 + 5 = 67.
int totalPixels() {
    int n = jointPixels;
    for (const auto& group : caseGroups()) n += static_cast<int>(group.cases.size());
    return n;
}

// Draws the test text once and keeps the values for every test of this file.
class ShaderValues : public ::testing::Test {
protected:
    // gtest runs this once for the whole suite, before the first test. It records any failure in
    // problem_ rather than asserting, and each test then fails with that reason in SetUp.
    static void SetUpTestSuite() {
        auto& session = glSession();
        if (!session.renderer) {
            problem_ = session.error;
            return;
        }
        std::string log;
        const unsigned program = shadertest::programFor(shadertest::wrapSceneText(sceneShaderText, testMain()), log);
        if (!program) {
            problem_ = "the test text does not build:\n" + log;
            return;
        }
        // On failure setTarget writes its reason straight into problem_, and values_ stays empty.
        if (!session.renderer->setTarget(totalPixels(), 1, headless::TargetFormat::rgba32f, problem_)) return;
        // A single draw at pattern time 0 computes every pixel. Each branch sets whatever state it
        // relies on itself, so the time passed barely matters.
        session.renderer->draw(program, 0.0f);
        values_ = session.renderer->readFloats();
    }

    // A fatal failure in SetUp skips the test body, so value() never indexes an empty values_.
    void SetUp() override { ASSERT_TRUE(problem_.empty()) << problem_; }

    // Four floats per pixel in the rgba32f target, laid out along the single row.
    static float value(int pixel, int component) { return values_[static_cast<std::size_t>(pixel) * 4 + component]; }

    // Walks the groups in the same order as testMain, adding up the sizes of the groups before the
    // named one to find its first pixel.
    void checkGroup(const char* name) {
        int pixel = jointPixels;
        for (const auto& group : caseGroups()) {
            if (std::string(group.name) != name) {
                pixel += static_cast<int>(group.cases.size());
                continue;
            }
            for (const auto& c : group.cases) {
                for (std::size_t k = 0; k < c.expected.size(); ++k)
                    EXPECT_NEAR(value(pixel, static_cast<int>(k)), c.expected[k], c.tolerance)
                        << c.what << ", component " << k;
                ++pixel;
            }
            return;
        }
        // Reached only when no group carries the given name, for instance a misspelt one; the
        // match is exact and case-sensitive.
        FAIL() << "no case group " << name;
    }

    static inline std::string problem_;
    static inline std::vector<float> values_;
};

// Each test names one group, and the string must equal that group's name in caseGroups exactly.
TEST_F(ShaderValues, HashAndNoiseAtTheOrigin) { checkGroup("noise"); }
TEST_F(ShaderValues, SmoothUnionAndSubtraction) { checkGroup("smooth operations"); }
TEST_F(ShaderValues, TriangleDistance) { checkGroup("triangle"); }
TEST_F(ShaderValues, LensDistance) { checkGroup("lens"); }
TEST_F(ShaderValues, CapsuleAndTaperedSegment) { checkGroup("limbs"); }
TEST_F(ShaderValues, NearestSampleAndRotation) { checkGroup("samples and rotation"); }
TEST_F(ShaderValues, DunesAndFootprintTrail) { checkGroup("ground"); }
TEST_F(ShaderValues, CreatureFrameReliefMarchAndShadow) { checkGroup("world"); }

TEST_F(ShaderValues, PosedJointsAtTwoPhases) {
    for (int k = 0; k < 16; ++k) {
        for (int phase = 0; phase < 2; ++phase) {
            // Matches testMain's layout: pixels 0-15 hold phase 0 and pixels 16-31 hold phase
            // pi/2.
            const int pixel = k + 16 * phase;
            const float* expected = phase == 0 ? posedJoints[k].atZero : posedJoints[k].atQuarter;
            const char* label = phase == 0 ? "phase 0" : "phase pi/2";
            // x is compared exactly, with no tolerance.
            EXPECT_EQ(value(pixel, 0), 0.0f) << "joint " << k << " x, " << label;
            EXPECT_NEAR(value(pixel, 1), expected[0], 0.001) << "joint " << k << " y, " << label;
            EXPECT_NEAR(value(pixel, 2), expected[1], 0.001) << "joint " << k << " z, " << label;
        }
    }
}

// The programs set the uniforms by location and never ask; the driver must
// agree with the text on where they are, and they must be the only ones.
TEST(SceneProgram, UniformsSitAtTheFixedLocations) {
    auto& session = glSession();
    ASSERT_NE(session.renderer, nullptr) << session.error;
    std::string log;
    // programFor hands back the program the other tests of this binary already built, so this
    // costs no extra compile.
    const unsigned program = shadertest::programFor(sceneShaderText, log);
    ASSERT_NE(program, 0u) << log;
    EXPECT_EQ(session.renderer->uniformLocation(program, "v"), 0);
    EXPECT_EQ(session.renderer->uniformLocation(program, "z"), 1);
    // A count of exactly 2 means no other active uniform exists that a location-only setter would
    // leave unset.
    EXPECT_EQ(session.renderer->activeUniformCount(program), 2);
}

}  // namespace
