// What a frame of the scene costs to draw, relative to the song's average,
// for each unit of pattern time (2 s; four to a shot): tools that draw long
// spans weigh the frames still to come by it. Measured as processor time on
// Mesa's software rasteriser at 320x180 (build/benchmarks/capture/
// scene-cost-benchmark remeasures it and prints a new table): a pixel's cost
// follows what its ray meets (the march, the normal, the shadow), so the
// ratios hold at larger sizes (each unit within 8% of its share at 480x270);
// at 160x90 the cheap shots come out a fifth too cheap.
//
//     double weight = sceneCostAt(patternTime(position));
#pragma once

#include <cstddef>

namespace scenecost {

// One entry per unit of pattern time, 0 to 67, four to a shot; the average is 1.
inline constexpr float costPerUnit[68] = {
    0.14, 0.28, 0.27, 0.27,  // shot 0 (0 to 2: behind the creature, low)
    0.27, 0.29, 0.25, 0.25,  // shot 1
    0.26, 0.27, 0.27, 0.26,  // shot 2
    1.69, 1.75, 1.64, 1.66,  // shot 3: from the side
    1.44, 1.50, 1.80, 1.85,  // shot 4: the wipe to two creatures
    3.45, 3.32, 2.34, 1.86,  // shot 5: the wipe, closer
    0.75, 0.74, 0.74, 0.75,  // shot 6 (6 and 7: far, two creatures)
    0.74, 0.75, 0.75, 0.79,  // shot 7
    2.06, 1.92, 1.39, 1.19,  // shot 8 (8 and 9: the dissolve, then black)
    1.07, 0.13, 0.14, 0.14,  // shot 9
    1.74, 1.55, 1.56, 1.38,  // shot 10 (10 to 12: aerial, dunes and prints)
    1.31, 1.30, 1.30, 1.29,  // shot 11
    1.28, 1.24, 1.24, 1.22,  // shot 12
    1.19, 0.91, 0.81, 0.70,  // shot 13 (13 to 16: the eye falls behind)
    0.63, 0.57, 0.54, 0.52,  // shot 14
    0.52, 0.51, 0.52, 0.52,  // shot 15
    0.53, 0.55, 0.57, 0.57,  // shot 16
};
inline constexpr std::size_t unitCount = sizeof costPerUnit / sizeof costPerUnit[0];

// The relative cost of the frame at pattern time t (past the song's end, the last unit's).
inline double sceneCostAt(double patternTime) {
    std::size_t unit = patternTime > 0 ? static_cast<std::size_t>(patternTime) : 0;
    if (unit >= unitCount) unit = unitCount - 1;
    return costPerUnit[unit];
}

}  // namespace scenecost
