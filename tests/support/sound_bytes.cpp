/*
 * Writes a WAV header and its samples through one little-endian writer. A hash of the seed starts
 * the number sequence behind the samples, so equal seeds give equal bytes.
 */
#include "support/sound_bytes.hpp"

#include <cstdint>

namespace qm::test {
namespace {

void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::string sound_bytes(std::string_view seed) {
  constexpr std::uint32_t kRate = 16000, kSamples = 1600;
  std::string out = "RIFF";
  // The RIFF size leaves out its first 8 bytes: 44 - 8 = 36, plus 3200 bytes of samples.
  put(out, 36 + kSamples * 2, 4);
  out += "WAVEfmt ";
  put(out, 16, 4);
  put(out, 1, 2);  // PCM
  put(out, 1, 2);  // mono
  put(out, kRate, 4);
  put(out, kRate * 2, 4);
  put(out, 2, 2);
  put(out, 16, 2);
  out += "data";
  put(out, kSamples * 2, 4);
  std::uint32_t state = 2166136261u;
  for (char c : seed)
    state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  for (std::uint32_t i = 0; i < kSamples; ++i) {
    state = state * 1664525u + 1013904223u;
    put(out, (state >> 16) & 0x0fff, 2);
  }
  return out;
}

}  // namespace qm::test
