#pragma once
// The demo data of a demo identity, brought in line with its dataset at
// every start of the daemon: the dataset's voice recordings become pending
// voice-memo notes (transcribed later like any recording), notes of
// recordings retired from the dataset go, and so do the identity's photo
// notes whose photo left the photo manifest.
//
// Dataset layout below its folder R:
//   R/generate/audio/manifests/{identity}.yaml   the audio manifest
//   R/fixtures/vedavareviz/audio/{file}.m4a      one recording
//   R/generate/photos/manifests/{identity}.yaml  the photo manifest (photos_fixture)

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.hpp"
#include "codec/describe.hpp"

namespace qm {
class RegistryIndex;
}

namespace qm::demo_seed {

/// One recording of an audio manifest.
struct AudioManifestEntry {
  std::string file;      // recording name without extension; also the note's name
  std::string datetime;  // capture time, RFC 3339 with an offset
  std::string title;
  std::string language;
  bool operator==(const AudioManifestEntry&) const = default;
};

std::filesystem::path audio_manifest_path(const std::filesystem::path& dataset_root,
                                          std::string_view identity_id);
std::filesystem::path fixture_audio_path(const std::filesystem::path& dataset_root,
                                         std::string_view file);

/// Writes a pending voice-memo note for every recording of the manifest that
/// has none yet, then (with an index) removes the notes whose recording lay
/// in the dataset and is gone. Answers how many notes were written. Without
/// an index, a recording whose note file already exists is left alone (its
/// note may hold a transcript by now).
Result<std::uint64_t> seed_demo_voice(const std::filesystem::path& dataset_root,
                                      const std::string& identity_id, const RegistryIndex* index);

/// Removes the identity's photo notes (and index rows) whose photo is no
/// longer in its photo manifest; answers how many. A manifest that cannot be
/// read, or is empty, removes nothing.
Result<std::uint64_t> match_demo_photos(const std::filesystem::path& dataset_root,
                                        const std::string& identity_id, const RegistryIndex& index);

}  // namespace qm::demo_seed

namespace qm::codec {

template <>
struct Describe<demo_seed::AudioManifestEntry> {
  using T = demo_seed::AudioManifestEntry;
  static constexpr std::string_view name = "AudioManifestEntry";
  static constexpr auto fields = std::make_tuple(
      field("file", &T::file), field("datetime", &T::datetime),
      field("title", &T::title).default_value(), field("language", &T::language).default_value());
};

}  // namespace qm::codec
