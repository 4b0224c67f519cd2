#pragma once
// The answer of GET /models/whisper/status: whether the configured speech
// model is on disk and how far its download has come. Keys in declaration
// order.

#include <cstdint>
#include <optional>
#include <string>

#include "codec/describe.hpp"

namespace qm::speech_model_records {

struct WhisperModelStatus {
  bool ok = true;
  std::string model;
  bool ready = false;
  std::uint64_t bytes_present = 0;
  /// Null while the size of the whole file is not known.
  std::optional<std::uint64_t> bytes_expected;
  friend bool operator==(const WhisperModelStatus&, const WhisperModelStatus&) = default;
};

}  // namespace qm::speech_model_records

namespace qm::codec {

template <>
struct Describe<speech_model_records::WhisperModelStatus> {
  using S = speech_model_records::WhisperModelStatus;
  static constexpr std::string_view name = "WhisperModelStatus";
  static constexpr auto fields = std::make_tuple(
      field("ok", &S::ok), field("model", &S::model), field("ready", &S::ready),
      field("bytes_present", &S::bytes_present), field("bytes_expected", &S::bytes_expected));
};

}  // namespace qm::codec
