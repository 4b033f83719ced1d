// The routing units, which move and combine values instead of making sound:
// StackOpUnit rearranges the stack, StoreUnit writes a signal into a word of
// another unit's workspace (a modulation input), PanUnit splits a signal into
// an equal pair, OutputUnit writes a pair into the voice's output slots,
// AccumulateUnit gathers the instrument voices' slots into the global voice,
// NoOpUnit does nothing. None keeps state or tests the voice's note.
//
// A pair is two stack values, the top one the left channel.
#include "units.h"

void StackOpUnit() {
    const std::uint32_t code = loadParams(1);
    switch (code) {
    case Pop:
        pop();
        break;
    case AddPop: {
        double a = pop();
        top() = top() + a;
        break;
    }
    case MulPop: {
        double a = pop();
        top() = top() * a;
        break;
    }
    case Dup:
        push(top());
        break;
    case Swap: {
        double a = top();
        top() = second();
        second() = a;
        break;
    }
    case Add:
        top() = top() + second();
        break;
    case Mul:
        top() = top() * second();
        break;
    case StereoAddPop: {
        double a = pop(), b = pop();
        top() = a + top();        // a + c, the new top
        second() = b + second();  // b + d
        break;
    }
    case PushNote:
        push(static_cast<double>(currentVoice->note) * paramScale);
        break;
    default: {  // 0 and 10 to 255: StereoMulPop
        double a = pop(), b = pop();
        top() = a * top();
        second() = b * second();
        break;
    }
    }
}

void StoreUnit() {
    loadParams(1);
    const float amount = synthWorkspace.paramScratch[0];
    const std::uint32_t target = paramCursor[0] | (paramCursor[1] << 8);
    paramCursor += 2;

    double value = 2.0 * (static_cast<double>(amount) - half) * top();
    std::uint32_t& word = currentVoice->workspaces[target & storeWordIndexMask];
    if (target & storeAddBit) value = value + wordFloat(word);
    setWordFloat(word, value);
    if (target & storePopBit) pop();
}

void PanUnit() {
    const double x = pop();
    push(x * half);
    push(x * half);
}

void OutputUnit() {
    loadParams(2);
    const float gain23 = synthWorkspace.paramScratch[0];
    const float gain01 = synthWorkspace.paramScratch[1];
    float* slots = currentVoice->outputSlots;
    const double a = top(), b = second();
    slots[0] = static_cast<float>(a * gain01);
    slots[1] = static_cast<float>(b * gain01);
    slots[2] = static_cast<float>(a * gain23);
    slots[3] = static_cast<float>(b * gain23);
    pop();
    pop();
}

void AccumulateUnit() {
    const std::uint32_t slotOffset = loadParams(1);
    const std::uint32_t firstSlot = 2 - slotOffset / 4;
    double first = 0.0, second = 0.0;
    for (std::uint32_t i = 0; i < instrumentCount; ++i) {
        first = first + synthWorkspace.voices[i].outputSlots[firstSlot];
        second = second + synthWorkspace.voices[i].outputSlots[firstSlot + 1];
    }
    push(second);
    push(first);
}

void NoOpUnit() {}
