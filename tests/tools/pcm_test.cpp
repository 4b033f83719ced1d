// The float samples' integer form, from the rules of integer PCM in WAVE
// files: full scale is 2^(bits - 1), so -1 is the lowest integer and +1 lies
// one step past the highest; values are rounded to the nearest integer, ties
// to the even one, and values past the range take its end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "pcm.h"

namespace {

TEST(QuantizeSample, SixteenAndTwentyFourBits) {
    constexpr float step16 = 0x1p-15f, step24 = 0x1p-23f;  // one integer step; all cases are exact floats
    struct Case {
        float sample;
        int bits;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0.0f, 16, 0},
        {-0.0f, 16, 0},
        {-1.0f, 16, -32768},
        {1.0f, 16, 32767},                    // one step past the top
        {1.0f - step16, 16, 32767},           // the top
        {-1.0f + step16, 16, -32767},
        {1.0f - step16 / 2, 16, 32767},       // a tie whose even neighbour is past the top
        {1.0f - 1.5f * step16, 16, 32766},     // a tie, to the even 32766
        {-1.0f + 1.5f * step16, 16, -32766},
        {0.5f * step16, 16, 0},               // ties to even
        {1.5f * step16, 16, 2},
        {2.5f * step16, 16, 2},
        {-0.5f * step16, 16, 0},
        {-1.5f * step16, 16, -2},
        {(0.5f - 0x1p-10f) * step16, 16, 0},  // nearest, either side of a half
        {(0.5f + 0x1p-10f) * step16, 16, 1},
        {0.5f, 16, 16384},
        {-0.25f, 16, -8192},
        {(1.0f + 0x1p-23f), 16, 32767},     // the float just past +1
        {-(1.0f + 0x1p-23f), 16, -32768},   // and just past -1
        {2.0f, 16, 32767},
        {-3.0f, 16, -32768},
        {1.0f, 24, 8388607},
        {-1.0f, 24, -8388608},
        {1.0f - step24, 24, 8388607},
        {0.5f * step24, 24, 0},
        {1.5f * step24, 24, 2},
        {-(1.0f + 0x1p-23f), 24, -8388608},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::quantizeSample(c.sample, c.bits), c.expected) << c.sample << " at " << c.bits << " bits";
    }
    const float infinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ(tools::quantizeSample(infinity, 16), 32767);
    EXPECT_EQ(tools::quantizeSample(-infinity, 16), -32768);
}

}  // namespace
