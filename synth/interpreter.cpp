// The unit interpreter: the static SynthWorkspace, the cursors and the
// SignalStack, loadParams, and runUnitProgram, which runs one voice's program
// unit by unit through the UnitTable. renderSong drives it once per voice and
// sample; tests call it (or single units) on state they set up themselves.
#include "units.h"

SynthWorkspace synthWorkspace;
const std::uint8_t* opcodeCursor;
const std::uint8_t* paramCursor;
VoiceBlock* currentVoice;
std::uint32_t* currentWorkspace;
std::int32_t noiseSeed = initialNoiseSeed;
SignalStack signalStack;

std::uint32_t loadParams(std::uint32_t count) {
    std::uint32_t byte = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        byte = *paramCursor++;
        synthWorkspace.paramScratch[i] = static_cast<float>(byte) * paramScale;
    }
    return byte;
}

void runUnitProgram(VoiceBlock& voice) {
    currentVoice = &voice;
    currentWorkspace = voice.workspaces;
    for (;;) {
        std::uint8_t opcode = *opcodeCursor++;
        if (opcode == endOpcode) return;
        unitTable[opcode].routine();
        currentWorkspace += workspaceWords;
    }
}
