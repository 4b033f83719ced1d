// A platform layer for tests: plays a script (playback positions per frame,
// pending messages, the frame at which Escape or a close request comes, what
// the platform lacks) and records what the piece asked of it, including the GL
// calls made through the entry points it hands out.
//
//   fake = FakePlatform{};  fake.positions = {0, 735, songFrames};
//   int code = runPiece(build, options);   then look at fake.calls, fake.frames
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct FakeFrame {
    float patternTime;            // uniform 0
    float resolutionX, resolutionY;  // uniform 1
    unsigned program;             // current when the rectangle was drawn
    bool rectangleDrawn;
    int viewportWidth, viewportHeight;  // when the rectangle was drawn
    bool shown;
    int shownWidth, shownHeight;  // the part of the picture presented
    int messagesLeft;             // pending messages after this frame's removal
};

struct FakePlatform {
    // The script.
    const char* displayMissing = nullptr;  // what platformOpenDisplay returns
    const char* modeNote = nullptr;
    const char* windowMissing = nullptr;
    const char* audioNote = nullptr;
    bool audioFatal = false;
    const char* glVersion = "4.5 (Compatibility Profile) fake";
    const char* glExtensions = "GL_ARB_fake";
    int glProfileMask = 2;                 // GL_CONTEXT_PROFILE_MASK: compatibility
    const char* missingProcedure = "";     // a GL entry point the context lacks
    bool linkFails = false;
    std::vector<std::uint32_t> positions{0};  // one per frame; the last one repeats
    int pendingMessages = 0;
    int escapeAtFrame = 0;  // 1-based; 0: never
    int closeAtFrame = 0;
    // The clock: it stands still but for each present, which takes frameMicros.
    std::int64_t frameMicros = 0;
    std::int64_t refreshMicros = 0;      // what platformDisplayTiming says
    std::int64_t shownAfterMicros = -1;  // each frame shown so long after its present returned; -1: never told
    std::int64_t micros = 1000000;

    // What happened.
    std::vector<std::string> calls;  // start-up calls and each frame's, in order
    std::vector<std::string> lookups;  // the GL entry points asked for by name, in order
    std::vector<FakeFrame> frames;
    const void* threadArgument = nullptr;
    const void* threadRoutine = nullptr;
    const float* audioBuffer = nullptr;
    std::uint32_t audioFrames = 0;
    const void* audioReader = nullptr;
    std::string shaderText;
    std::array<int, 2> viewport{};  // as the piece last set it
    std::uint32_t presents = 0, toldPresents = 0;
    std::vector<std::int64_t> presentedAt;  // when each present returned
};

extern FakePlatform fake;

constexpr unsigned fakeProgram = 7;
