#pragma once
// Titles for voice memos of the platform's Voice Memos library: each note
// under Registry/*/cloud/icloud/voice without a `title` that names its
// recording gets the recording's label from the library. Reports through
// "voice-memo-title-backfill-progress" events; the index is not touched.
// Where the platform has no Voice Memos library, no label is ever found.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace qm {
class EventEmitter;
}

namespace qm::voice_memo_title_backfill {

/// The recording's label in the platform's Voice Memos library; this
/// platform has none, so never a label.
std::optional<std::string> recording_title(std::string_view source_file);

/// Finds a recording's label by its `source_file`.
using TitleLookup = std::optional<std::string> (*)(std::string_view source_file);

/// The run behind POST /migrations/voice-memo/title-backfill; answers the
/// final message. A note's body is kept byte for byte.
Result<std::string> run_voice_memo_title_backfill(const std::filesystem::path& registry_dir,
                                                  EventEmitter& events,
                                                  TitleLookup lookup = recording_title);

}  // namespace qm::voice_memo_title_backfill
