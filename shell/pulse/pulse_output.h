// The sound server's output (PulseAudio, or PipeWire through the same client
// library): plays the song's buffer on a stream of the server's and tells the
// audio clock which frame is being heard, from the stream's timing (the
// frames the server has taken, less what its sink still holds, interpolated
// between the server's reports), so the picture follows what is heard rather
// than what was handed over.
//
//   audioClockOpen(clock, frameCount);                     // the caller opens the clock
//   if (pulseOutputPlay(buffer, reader, clock)) ...         // else no server answered
//
// The stream asks the server to hold pulseBufferMillis of sound, about half
// in the stream's queue and half in its sink: a feeding path that a loaded
// machine keeps waiting nearly half a second still leaves no gap (at half a
// second in all, one of two whole runs on 2 cores loaded to 13 had two gaps,
// of 0.22 s and 0.08 s), and the latency costs nothing on screen since the
// clock counts it out. The
// feeding thread is the client library's own; it asks for a real-time
// priority, or else a higher one, where the system allows, and goes on
// without where it does not. Frames the renderer has not yet written are not
// handed over: the server waits for them (at the start, playback begins once
// the buffer is full). Should the server go away while the piece plays, or
// end the stream, the rest follows a silent clock from where the sound was,
// and pulseOutputNote() has one line saying so.
#pragma once

#include <cstdint>

#include "audio_clock.h"
#include "platform.h"

constexpr std::uint32_t pulseBufferMillis = 1000;

// Connects and starts playback of the clock's totalFrames stereo float frames
// at sampleRate from buffer (read through reader as it is written), feeding
// clock. False, with nothing left behind, where no server answers or it
// refuses the stream.
bool pulseOutputPlay(const float* buffer, PlatformFrameReader reader, timing::AudioClock& clock);

// Once, from any thread: the line on the sound gone silent; else null.
const char* pulseOutputNote();
