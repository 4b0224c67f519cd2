#pragma once
// What an agent lately said and did in a session, read from the agent's own
// transcript (one JSON object per line). The round launch leaves a record
// beside the session's other files ("{name}.transcript" in the sessions
// folder) saying which agent runs there and how its transcript is found: a
// Claude Code session id, or a Codex session's launch time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"
#include "models/config_settings.hpp"

namespace qm::session_transcript {

struct Record {
  std::string engine;  // "claude" or "codex"
  std::optional<std::string> id;
  std::optional<std::int64_t> since;
  std::optional<std::string> path;
};

struct Message {
  std::optional<std::int64_t> at;
  std::string kind;  // "said" or "tool"
  std::string text;
  friend bool operator==(const Message&, const Message&) = default;
};

/// The record file of a session.
std::filesystem::path record_path(std::string_view session);
/// Writes the record (0600, temporary file then rename); failures are ignored.
void write_record(std::string_view session, const Record& record);
/// The record in a record file; none when the file is missing or does not
/// read as a record (no "engine", a value of the wrong type, trailing text).
std::optional<Record> read_record_file(const std::filesystem::path& file);

/// Whether the session's transcript was found, and its last five messages
/// (at most 300 characters each), oldest first.
std::pair<bool, std::vector<Message>> find_session_transcripts(std::string_view session);

/// The last messages of a transcript's text, oldest first.
std::vector<Message> parse_recent_messages(AgentHarnessKind kind, std::string_view text, std::size_t max_messages,
                                           std::size_t max_chars);
/// A tool call on one line: "name: detail", or the name alone.
std::string tool_summary(std::string_view name, const nlohmann::json& input);
/// The text on one line, cut to `max_chars` characters with "…".
std::string shorten(std::string_view text, std::size_t max_chars);

}  // namespace qm::session_transcript

// One compact object, keys in this order; an absent id, since or path is
// left out.
template <>
struct qm::codec::Describe<qm::session_transcript::Record> {
  using R = qm::session_transcript::Record;
  static constexpr std::string_view name = "Record";
  static constexpr auto fields =
      std::make_tuple(field("engine", &R::engine), field("id", &R::id).skip_if_none(),
                      field("since", &R::since).skip_if_none(), field("path", &R::path).skip_if_none());
};
