// The moments at which the shader benchmark times the scene against the frozen
// reference text, one in each shot range; the equality test checks them too.
#pragma once

namespace shadertest {

struct BenchmarkMoment {
    const char* name;
    float patternTime;
};

inline constexpr BenchmarkMoment benchmarkMoments[] = {
    {"shots00-02_following/T=6", 6.0f},   {"shot03_side/T=14", 14.0f},
    {"shot04_wipe/T=18", 18.0f},          {"shot05_wipe/T=22", 22.0f},
    {"shots06-07_far/T=28", 28.0f},       {"shots08-09_dissolve/T=34", 34.0f},
    {"shots10-12_aerial/T=46", 46.0f},    {"shots13-16_falling_behind/T=60", 60.0f},
};

}  // namespace shadertest
