// Test access to the BASS stand-in's record of calls.
#pragma once

#include "bass.h"

#include <string>
#include <vector>

namespace BassStandIn
{

// One line per call, e.g. "BASS_StreamCreateFile music.mp3 0 0 0x20000 -> 1",
// "BASS_ChannelPlay 1 0 -> 1".
std::vector<std::string> calls();
void clearCalls();
// Streams currently open.
size_t openStreams();
// True while the stream's channel is playing (between Play and Stop/Free).
bool isPlaying(HSTREAM handle);

} // namespace BassStandIn
