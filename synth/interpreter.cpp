// The unit interpreter: the static SynthWorkspace, the cursors and the
// SignalStack, and runUnitProgram, which runs one voice's program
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

void runUnitProgram(VoiceBlock& voice) {
    currentVoice = &voice;
    // The units never move the opcode cursor: walk it in a register.
    const std::uint8_t* opcode = opcodeCursor;
    std::uint32_t* workspace = voice.workspaces;
    for (;; workspace += workspaceWords) {
        const std::uint8_t unit = *opcode++;
        if (unit == endOpcode) break;
        currentWorkspace = workspace;
        unitTable[unit].routine();
    }
    opcodeCursor = opcode;
}
