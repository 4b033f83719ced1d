// The scene shader text built with SCENE_COUNTERS: instead of the colour each
// pixel writes counts of the work it did, two counts per channel (a * 4096 + b,
// each at most 4095), for an RGBA32F target. Page 1: (view steps, shadow
// steps), view ray (dune, print), view ray (body, fur tap), normal (body, fur
// tap). Page 2: normal (dune, print), shadow (dune, print), shadow (body, fur
// tap), shadow samples inside a body that take the fur's taps (less than 0.1
// deep, deeper). Profiling only; never part of a program of the piece.
#pragma once

extern const char sceneCountersShaderText1[];
extern const char sceneCountersShaderText2[];
