// Runs single units on hand-made state: resets the synthesizer, sets up voice
// 0 (or the global voice), a run of parameter bytes and the stack, runs one
// unit routine or one program, and reads back the stack, top first.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render_parts.h"
#include "units.h"

using namespace synth;

// A stack operation as the parameter byte that carries it.
constexpr std::uint8_t code(StackOp op) { return static_cast<std::uint8_t>(op); }

struct UnitFixture : ::testing::Test {
    std::vector<std::uint8_t> params;
    std::vector<std::uint8_t> program;

    void SetUp() override { resetSynth(32); }

    static VoiceBlock& voice() { return synthWorkspace.voices[0]; }
    static VoiceBlock& globalVoice() { return synthWorkspace.voices[instrumentCount]; }
    static std::uint32_t& word(std::uint32_t workspace, std::uint32_t index) {
        return voice().workspaces[workspaceWords * workspace + index];
    }
    static float wordAsFloat(std::uint32_t workspace, std::uint32_t index) {
        return wordFloat(word(workspace, index));
    }

    // Values top first.
    static void setStack(const std::vector<double>& topFirst) {
        signalStack.depth = 0;
        for (auto it = topFirst.rbegin(); it != topFirst.rend(); ++it) push(*it);
    }
    static std::vector<double> stack() {
        std::vector<double> topFirst;
        for (std::uint32_t i = signalStack.depth; i-- > 0;) topFirst.push_back(signalStack.values[i]);
        return topFirst;
    }

    // Runs unit on workspace k of the given voice with these parameter bytes;
    // returns the number of bytes it took.
    std::size_t runUnit(UnitRoutine unit, std::vector<std::uint8_t> bytes, VoiceBlock& on = voice(),
                        std::uint32_t workspace = 0) {
        params = std::move(bytes);
        paramCursor = params.data();
        currentVoice = &on;
        currentWorkspace = on.workspaces + workspaceWords * workspace;
        synthWorkspace.delayCursor = synthWorkspace.delayLines;
        unit();
        return static_cast<std::size_t>(paramCursor - params.data());
    }

    // Runs unit as above and pops the value it left on top.
    double runAndPop(UnitRoutine unit, const std::vector<std::uint8_t>& bytes) {
        runUnit(unit, bytes);
        return pop();
    }

    // Runs a program through the interpreter on a voice, cursors from the start.
    void runProgram(std::vector<std::uint8_t> opcodes, std::vector<std::uint8_t> bytes,
                    VoiceBlock& on = voice()) {
        program = std::move(opcodes);
        params = std::move(bytes);
        opcodeCursor = program.data();
        paramCursor = params.data();
        synthWorkspace.delayCursor = synthWorkspace.delayLines;
        runUnitProgram(on);
    }
};
