// Where a frame of the scene shader spends its time: at each benchmark moment
// the counting build of the scene text (scene_counters_shader.h) is drawn and
// its counts summed, then the cost of one evaluation of each layer is timed.
//
// Per moment: view-ray steps per pixel (mean, and the share of pixel groups in
// which some pixel runs to the 128-step limit), shadow steps, and the
// evaluations per pixel of each layer by ray kind: dune (the plain ground),
// print (footprints and discs), body (a creature's distance function), fur (a
// tap of the fur's normal with its plane noise); and the shadow samples inside a
// body that still take the fur's taps, "inside" less than 0.1 deep, "deeper" the
// rest (near the surface the fur's relief, not the body, decides what a creeping
// shadow ray's res becomes, so no bound from the body alone leaves those out).
// A group is the 4x2 pixels
// that llvmpipe shades in lockstep with 256-bit vectors; "group" columns give
// the mean over groups of the group's largest count, which is what a group
// pays when the work runs in a loop that turns for its neediest pixel.
//
// Costs: one shader text wrapping the scene's functions evaluates a chosen
// layer 64 times per pixel; its frame time less an empty frame's, per
// evaluation, in nanoseconds per pixel (LP_NUM_THREADS=1 makes it per core).
//
//   build/benchmarks/shader/shader-profile [width height]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_session.h"
#include "scene_counters_shader.h"
#include "scene_moments.h"
#include "scene_shader.h"

namespace {

constexpr int groupWidth = 4, groupHeight = 2;

// Unpacks two counts per channel into counts[pixel][0..7].
std::vector<std::array<int, 8>> unpack(const std::vector<float>& values) {
    std::vector<std::array<int, 8>> counts(values.size() / 4);
    for (std::size_t i = 0; i < counts.size(); ++i)
        for (int c = 0; c < 4; ++c) {
            const int packed = static_cast<int>(values[4 * i + c]);
            counts[i][2 * c] = packed / 4096;
            counts[i][2 * c + 1] = packed % 4096;
        }
    return counts;
}

struct Column {
    const char* name;
    int page, slot;  // page 1 or 2, count 0..7 within it
};
constexpr Column columns[] = {
    {"view steps", 1, 0},  {"shadow steps", 1, 1}, {"view dune", 1, 2},    {"view print", 1, 3},
    {"view body", 1, 4},   {"view fur", 1, 5},     {"normal dune", 2, 0},  {"normal print", 2, 1},
    {"normal body", 1, 6}, {"normal fur", 1, 7},   {"shadow dune", 2, 2},  {"shadow print", 2, 3},
    {"shadow body", 2, 4}, {"shadow fur", 2, 5},   {"shadow inside", 2, 6}, {"shadow deeper", 2, 7},
};

// Layer costs: v selects the layer (0 none, 1 dune, 2 dune and print, 3 body, 4 fur tap).
const char* costMain = R"(
void main() {
    vec2 c = gl_FragCoord.xy / z.y;
    int layer = int(v);
    gaitPhase = 1.0 + c.x;
    poseRig();
    creaturePos = vec3(0.0, 1.0, 1000.0);
    discsOn = 1.0;
    sceneMode = 1;
    float acc = 0.0;
    for (int i = 0; i < (layer == 1 ? 64 : 0); i++)
        acc += duneSample(vec3(4.0 * c.x + 0.1 * float(i), 0.05, 30.0 * c.y)).w;
    for (int i = 0; i < (layer == 2 ? 64 : 0); i++) {
        vec3 p = vec3(4.0 * c.x + 0.1 * float(i), 0.05, 30.0 * c.y);
        acc += groundLayer(p, duneSample(p)).w;
    }
    for (int i = 0; i < (layer == 3 ? 64 : 0); i++)
        acc += creatureDist(vec3(c.x, 6.0 * c.y + 0.01 * float(i), -3.0 + 0.1 * float(i)));
    for (int i = 0; i < (layer == 4 ? 64 : 0); i++)
        acc += creatureDist(vec3(c.x, 6.0 * c.y + 0.01 * float(i), -3.0 + 0.1 * float(i))) +
               simplexNoise(vec2(8.0 * c.x + float(i), 8.0 * c.y));
    f = vec4(acc);
}
)";

double frameMilliseconds(headless::Renderer& renderer, unsigned program, float value) {
    std::vector<double> times;
    for (int repeat = 0; repeat < 3; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        renderer.draw(program, value);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 640, height = argc > 2 ? std::atoi(argv[2]) : 360;
    auto& session = shadertest::glSession();
    if (!session.renderer) {
        std::fprintf(stderr, "shader-profile: %s\n", session.error.c_str());
        return 1;
    }
    headless::Renderer& renderer = *session.renderer;
    std::string log, error;
    const unsigned pages[2] = {shadertest::programFor(sceneCountersShaderText1, log),
                               shadertest::programFor(sceneCountersShaderText2, log)};
    const unsigned costs = shadertest::programFor(shadertest::wrapSceneText(sceneShaderText, costMain), log);
    if (!pages[0] || !pages[1] || !costs) {
        std::fprintf(stderr, "shader-profile: a counting text does not build:\n%s\n", log.c_str());
        return 1;
    }
    if (!renderer.setTarget(width, height, headless::TargetFormat::rgba32f, error)) {
        std::fprintf(stderr, "shader-profile: %s\n", error.c_str());
        return 1;
    }

    std::printf("%dx%d, per pixel: mean / mean of the 4x2 group's largest; 'limit' is the share of groups with a "
                "ray at 128 steps\n",
                width, height);
    for (const auto& moment : shadertest::benchmarkMoments) {
        std::vector<std::array<int, 8>> counts[2];
        for (int page = 0; page < 2; ++page) {
            renderer.draw(pages[page], moment.patternTime);
            counts[page] = unpack(renderer.readFloats());
        }
        std::printf("\n%s\n", moment.name);
        const int groupsX = width / groupWidth, groupsY = height / groupHeight;
        for (const Column& column : columns) {
            const auto& pageCounts = counts[column.page - 1];
            double sum = 0, groupSum = 0;
            int atLimit = 0;
            for (int gy = 0; gy < groupsY; ++gy)
                for (int gx = 0; gx < groupsX; ++gx) {
                    int largest = 0;
                    for (int y = 0; y < groupHeight; ++y)
                        for (int x = 0; x < groupWidth; ++x) {
                            const int value = pageCounts[(gy * groupHeight + y) * width + gx * groupWidth + x][column.slot];
                            sum += value;
                            largest = std::max(largest, value);
                        }
                    groupSum += largest;
                    atLimit += largest >= 128;
                }
            const double pixels = static_cast<double>(groupsX) * groupsY * groupWidth * groupHeight;
            const double groups = static_cast<double>(groupsX) * groupsY;
            std::printf("  %-13s %8.2f / %8.2f", column.name, sum / pixels, groupSum / groups);
            if (column.slot <= 1 && column.page == 1) std::printf("   limit %.2f%%", 100.0 * atLimit / groups);
            std::printf("\n");
        }
    }

    std::printf("\ncost of one evaluation, ns per pixel (median of 3 frames, less an empty frame):\n");
    const char* layers[] = {"dune", "dune + print", "body", "body + noise (fur tap)"};
    const double empty = frameMilliseconds(renderer, costs, 0.0f);
    for (int layer = 1; layer <= 4; ++layer) {
        const double ms = frameMilliseconds(renderer, costs, static_cast<float>(layer));
        std::printf("  %-24s %8.1f\n", layers[layer - 1], (ms - empty) * 1e6 / (64.0 * width * height));
    }
    return 0;
}
