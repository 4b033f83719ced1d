// The routing units, which move and combine values instead of making sound:
// StackOpUnit rearranges the stack, StoreUnit writes a signal into a word of
// another unit's workspace (a modulation input), PanUnit splits a signal into
// an equal pair, OutputUnit writes a pair into the voice's output slots,
// AccumulateUnit gathers the instrument voices' slots into the global voice,
// NoOpUnit does nothing. None keeps state or tests the voice's note.
//
// A pair is two stack values, the top one the left channel. Each unit's
// kernel does its work on given parameters; the *Unit routines, which the
// UnitTable names, take those from the stream.
#pragma once

#include "workspace.h"

namespace synth {

// A StackOpUnit's code byte; 0 and 10 to 255 are StereoMulPop.
enum class StackOp : std::uint8_t {
    Pop = 1,
    AddPop = 2,
    MulPop = 3,
    Dup = 4,
    Swap = 5,
    Add = 6,
    Mul = 7,
    StereoAddPop = 8,
    PushNote = 9,
};

// StoreTarget: bits 0 to 13 the word index, 14 add, 15 pop.
constexpr std::uint16_t storeWordIndexMask = 0x3FFF;
constexpr std::uint16_t storeAddBit = 0x4000;
constexpr std::uint16_t storePopBit = 0x8000;

inline void stackOpKernel(std::uint32_t code, const VoiceBlock& voice) {
    switch (static_cast<StackOp>(code)) {
    case StackOp::Pop:
        pop();
        break;
    case StackOp::AddPop: {
        double a = pop();
        top() = top() + a;
        break;
    }
    case StackOp::MulPop: {
        double a = pop();
        top() = top() * a;
        break;
    }
    case StackOp::Dup:
        push(top());
        break;
    case StackOp::Swap: {
        double a = top();
        top() = second();
        second() = a;
        break;
    }
    case StackOp::Add:
        top() = top() + second();
        break;
    case StackOp::Mul:
        top() = top() * second();
        break;
    case StackOp::StereoAddPop: {
        double a = pop(), b = pop();
        top() = a + top();        // a + c, the new top
        second() = b + second();  // b + d
        break;
    }
    case StackOp::PushNote:
        push(static_cast<double>(voice.note) * paramScale);
        break;
    default: {  // 0 and 10 to 255: StereoMulPop
        double a = pop(), b = pop();
        top() = a * top();
        second() = b * second();
        break;
    }
    }
}

inline void StackOpUnit() { stackOpKernel(loadParams(1), *currentVoice); }

inline void storeKernel(float amount, std::uint32_t target, VoiceBlock& voice) {
    double value = 2.0 * (static_cast<double>(amount) - half) * top();
    std::uint32_t& word = voice.workspaces[target & storeWordIndexMask];
    if (target & storeAddBit) value = value + wordFloat(word);
    setWordFloat(word, value);
    if (target & storePopBit) pop();
}

inline void StoreUnit() {
    loadParams(1);
    const std::uint32_t target = paramCursor[0] | (paramCursor[1] << 8);  // low byte first
    paramCursor += 2;
    storeKernel(synthWorkspace.paramScratch[0], target, *currentVoice);
}

inline void PanUnit() {
    const double x = pop();
    push(x * half);
    push(x * half);
}

inline void outputKernel(float gain23, float gain01, VoiceBlock& voice) {
    float* slots = voice.outputSlots;
    const double a = top(), b = second();
    slots[0] = static_cast<float>(a * gain01);
    slots[1] = static_cast<float>(b * gain01);
    slots[2] = static_cast<float>(a * gain23);
    slots[3] = static_cast<float>(b * gain23);
    pop();
    pop();
}

inline void OutputUnit() {
    loadParams(2);
    outputKernel(synthWorkspace.paramScratch[0], synthWorkspace.paramScratch[1], *currentVoice);
}

inline void accumulateKernel(std::uint32_t slotOffset) {
    const std::uint32_t firstSlot = 2 - slotOffset / 4;
    double firstSum = 0.0, secondSum = 0.0;
    for (std::uint32_t i = 0; i < instrumentCount; ++i) {
        firstSum = firstSum + synthWorkspace.voices[i].outputSlots[firstSlot];
        secondSum = secondSum + synthWorkspace.voices[i].outputSlots[firstSlot + 1];
    }
    push(secondSum);
    push(firstSum);
}

inline void AccumulateUnit() { accumulateKernel(loadParams(1)); }

inline void NoOpUnit() {}

}  // namespace synth
