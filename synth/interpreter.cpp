// The unit interpreter: the synthesizer's static state (the SynthWorkspace, the
// cursors, the noise seed, the pitch memories and the SignalStack) and
// runUnitProgram, which runs one voice's program unit by unit through the
// UnitTable. interpretRow drives it once per voice and sample (renderSong runs
// the same programs unrolled); tests call it, or single units, on state they
// set up themselves.
#include "units.h"

namespace synth {

SynthWorkspace synthWorkspace;
const std::uint8_t* opcodeCursor;
const std::uint8_t* paramCursor;
VoiceBlock* currentVoice;
std::uint32_t* currentWorkspace;
std::int32_t noiseSeed = initialNoiseSeed;
Pow2Memo pow2Memos[voiceCount][workspacesPerVoice];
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

}  // namespace synth
