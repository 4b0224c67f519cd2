#pragma once
// A plain-text picture of the agent rounds running now, for a person
// reading a bug report: each session's start and last movement, what the
// agent says it is doing and its last messages.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integrations/session_transcript.hpp"

namespace qm::session_progress {

using session_transcript::Message;

/// One running session as the picture shows it.
struct SessionProgressRow {
  std::string name;
  std::optional<std::string> cadence;
  std::optional<std::string> map;
  std::optional<std::int64_t> spawned_at;
  std::optional<std::int64_t> moved_at;
  std::optional<std::string> now;
  bool transcript = false;
  std::vector<Message> recent;
};

/// The picture of this vault's running sessions (blocking: one pane capture
/// and one transcript read a session).
std::string session_progress_snapshot();

/// The rows of a snapshot object {"sessions", "parsed", "progress"} (the
/// keys of GET /dreamer/sessions); values of the wrong kind count as absent.
std::vector<SessionProgressRow> progress_rows(const nlohmann::json& snapshot);
/// "Progress", then a block a session.
std::string render_progress(const std::vector<SessionProgressRow>& rows);
/// "2026-03-05 14:07:09 +0100" in the local zone; the plain number for a
/// time no calendar holds.
std::string local_time_text(std::int64_t unix_seconds);
/// "Started … · last moved …", "Started …", "Last moved …" or none.
std::optional<std::string> started_moved_line(const std::optional<std::string>& started,
                                              const std::optional<std::string>& moved);
/// "› " before a tool call's text; other messages as they are.
std::string message_line(const Message& message);

}  // namespace qm::session_progress
