// The Windows backend's playback position in whatever unit the device gave.
#include <gtest/gtest.h>

#include "win32/device_position.h"

using namespace timing;

namespace {

TEST(DevicePosition, IsConvertedFromTheUnitTheDeviceAnsweredIn) {
    struct Case {
        std::uint32_t type, value, before, frames;
    };
    const Case cases[] = {
        {deviceTimeSamples, 44100, 0, 44100},
        {deviceTimeSamples, songFrames, 0, songFrames},
        {deviceTimeBytes, 8 * 44100, 0, 44100},              // not an eighth of the song's pace
        {deviceTimeBytes, 8 * songFrames + 7, 0, songFrames},  // a frame in part is not yet played
        {deviceTimeMilliseconds, 1000, 0, 44100},
        {deviceTimeMilliseconds, 135990, 0, 5997159},          // past the song's end, which ends the loop
        {deviceTimeMilliseconds, UINT32_MAX, 0, UINT32_MAX},
        {0x10, 12345, 777, 777},                               // MIDI song position: no conversion
        {0x20, 12345, 777, 777},                               // ticks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", value " << c.value);
        EXPECT_EQ(framesFromDeviceTime(c.type, c.value, c.before), c.frames);
    }
}

}  // namespace
