// The song as data: the PatternTable and OrderList (which note code the
// instrument voice receives at the start of each row), and the UnitPrograms
// with their ParameterStream (how each voice turns its note into sound; the
// comb lines' lengths are the delay unit's table). The interpreter walks the
// programs on every sample; renderSong runs them unrolled at compile time
// (unrolled.h). checks.h proves at compile time that they keep the
// interpreter's limits.
#pragma once

#include <cstdint>

namespace synth {

// PatternTable: 9 patterns of 16 note codes. 1 holds, 0 releases, 2 to 127
// start a note.
inline constexpr std::uint8_t patternTable[] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          // 0: releases (unused)
    17, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,         // 1: note 17, held
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,          // 2: hold
    48, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,         // 3: note 48
    50, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,         // 4: note 50
    1, 1, 1, 1, 1, 1, 1, 1, 36, 24, 1, 1, 1, 1, 1, 1,        // 5: notes 36, 24
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,          // 6: release at row 0
    24, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,         // 7: note 24
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,          // 8: release at row 15
};

// OrderList: one track of 68 pattern numbers per instrument voice.
inline constexpr std::uint8_t orderList[] = {
    1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 2, 2, 2,
    4, 2, 2, 2, 3, 2, 2, 2, 4, 2, 2, 2, 3, 2, 2, 5,
    6, 2, 2, 2, 2, 2, 2, 2, 7, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 8,
};

// UnitPrograms: the instrument program, then the global program, each ended
// by 0.
inline constexpr std::uint8_t unitPrograms[] = {
    // envelope, LFO, store, store, pop, noise, sine, add, multiply, filter,
    // reverb, pan, output
    0x01, 0x02, 0x07, 0x07, 0x06, 0x02, 0x02, 0x06, 0x06, 0x03, 0x05, 0x08, 0x09, 0x00,
    // accumulate slots 0-1, accumulate slots 2-3, stereo add, output
    0x0A, 0x0A, 0x06, 0x09, 0x00,
};

// ParameterStream: the units' bytes in the order the units take them.
inline constexpr std::uint8_t parameterStream[] = {
    0x19, 0x58, 0x58, 0x49, 0x58,              // envelope
    0x44, 0x18, 0x40, 0x80, 0x40, 0x3E, 0x11,  // LFO: low-frequency sine
    0x46, 0x52, 0x00,                          // store into the noise oscillator's pitch
    0x46, 0x65, 0x00,                          // store into the sine oscillator's colour
    0x01,                                      // pop
    0x35, 0x41, 0x40, 0x34, 0x40, 0x40, 0x08,  // noise
    0x37, 0x36, 0x40, 0x34, 0x69, 0x68, 0x01,  // sine
    0x02,                                      // add
    0x03,                                      // multiply
    0x24, 0x80, 0x01,                          // low-pass filter
    0x3F, 0x80, 0x49, 0x40, 0x09, 0x08,        // reverb: lines 9 to 16
    0x00, 0x80,                                // output to slots 0 and 1
    0x08,                                      // accumulate slots 0 and 1
    0x00,                                      // accumulate slots 2 and 3
    0x08,                                      // stereo add
    0x40, 0x00,                                // output to slots 2 and 3
};

}  // namespace synth
