#pragma once
// A short WAV file held in memory, different for every seed: ffmpeg reads it
// as a sound track, so the intake's audio check takes it.

#include <string>
#include <string_view>

namespace qm::test {

/// 16 kHz mono 16-bit PCM, a tenth of a second whose samples follow the seed.
std::string sound_bytes(std::string_view seed);

}  // namespace qm::test
