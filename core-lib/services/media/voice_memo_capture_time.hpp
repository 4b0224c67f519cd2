#pragma once
// The capture time of a newly found voice memo recording, from the most
// trustworthy source that answers, and the Voice Memos library's own record
// of a recording.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/asset_frontmatter.hpp"

namespace qm::voice_memo_capture_time {

/// What the Voice Memos library's database holds about one recording.
struct VoiceMemoDbRecord {
  std::optional<std::string> captured_at;  // as stored, when it reads as RFC 3339
  std::optional<std::string> title;        // trimmed; the recorder's default names dropped
};

/// Looks a recording's file name up in the Voice Memos database under the
/// home folder (opened read-only, afresh each time). Never fails: every
/// problem answers none.
std::optional<VoiceMemoDbRecord> voice_memo_db_lookup(std::string_view file_name);

/// The recording's capture time: the Voice Memos database (that source only),
/// the container's creation time, the recorder's file-name form (that source
/// only), then the file's birth time. Fails when none answers.
Result<std::string> voice_memo_captured_at(std::string_view file_name,
                                           const std::filesystem::path& file_path,
                                           VoiceSource source);

}  // namespace qm::voice_memo_capture_time
