#pragma once
// The answer of POST /voice-memos/rescan. Keys in byte order.

#include <string>

#include "codec/describe.hpp"

namespace qm::voice_memo_records {

/// Whether the voice watcher looked through the Voice Memos folder, and why
/// not when it did not.
struct VoiceMemoRescanAnswer {
  bool ok = true;
  bool ran = false;
  std::string reason;
  friend bool operator==(const VoiceMemoRescanAnswer&, const VoiceMemoRescanAnswer&) = default;
};

}  // namespace qm::voice_memo_records

namespace qm::codec {

template <>
struct Describe<voice_memo_records::VoiceMemoRescanAnswer> {
  using R = voice_memo_records::VoiceMemoRescanAnswer;
  static constexpr std::string_view name = "VoiceMemoRescanAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("ran", &R::ran), field("reason", &R::reason));
};

}  // namespace qm::codec
