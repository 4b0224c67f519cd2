/*
 * Gathers what is known about the running sessions, reduces it to rows and prints the rows as
 * plain text. `session_progress_snapshot` builds one JSON object from the session names, the
 * parsed entries and the progress entries; `progress_rows` joins the three by session name;
 * `render_progress` writes a block a row. The two later steps work from their arguments alone, so
 * they can be tried with a hand-made object. No state is kept between calls.
 */
#include "daemon/session_progress.hpp"

#include <ctime>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "daemon/agent_sessions.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm::session_progress {
using Json = nlohmann::json;

namespace {

constexpr std::size_t kMessageMax = 300;

std::optional<std::string> text_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> integer_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_unsigned() && found->get<std::uint64_t>() <= INT64_MAX)
    return static_cast<std::int64_t>(found->get<std::uint64_t>());
  // A fraction, a string, a boolean or null ends here and counts as absent.
  return std::nullopt;
}

// The first entry with the name wins. The pointer leads into `list`, so it holds only while the
// snapshot lives and is unchanged.
const Json* entry_for(const Json& list, const std::string& name) {
  for (const auto& entry : list)
    if (entry.is_object() && text_of(entry, "session") == name) return &entry;
  return nullptr;
}

// Runs of white space made one space; past 300 characters, 299 and "…".
std::string shortened(std::string_view text) {
  std::string out;
  for (const auto word : unicode::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  // `cut` is the byte offset just after the 299th character. A text of 300 characters sets it too
  // but is returned whole; only the 301st makes the cut count.
  std::size_t chars = 0, cut = 0;
  for (std::size_t i = 0; i < out.size(); ++chars) {
    if (chars == kMessageMax - 1) cut = i;
    // Steps at least one byte, so a sequence length of 0 cannot hang the loop.
    i += std::max<std::size_t>(1, unicode::utf8_sequence_length(out, i));
  }
  if (chars <= kMessageMax) return out;
  // Trimming again keeps a space at the cut from standing before the ellipsis.
  return std::string(unicode::trim_white_space(std::string_view(out).substr(0, cut))) + "\u2026";
}

// All or nothing: one item without a text `kind` and `text` drops the whole list, while a missing
// `at` is accepted.
std::optional<std::vector<Message>> messages_of(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Message> messages;
  for (const auto& item : value) {
    if (!item.is_object()) return std::nullopt;
    auto kind = text_of(item, "kind");
    auto text = text_of(item, "text");
    if (!kind || !text) return std::nullopt;
    messages.push_back({integer_of(item, "at"), std::move(*kind), shortened(*text)});
  }
  return messages;
}

}  // namespace

std::vector<SessionProgressRow> progress_rows(const Json& snapshot) {
  // Static because `list` returns a reference; a temporary array would be gone before the loop
  // reads it.
  static const Json kEmpty = Json::array();
  auto list = [&](const char* key) -> const Json& {
    const auto found = snapshot.is_object() ? snapshot.find(key) : snapshot.end();
    return snapshot.is_object() && found != snapshot.end() && found->is_array() ? *found : kEmpty;
  };
  std::vector<SessionProgressRow> rows;
  // "sessions" decides which rows exist and their order. A name without entries still gets a row
  // with empty fields, and entries for unlisted names are ignored.
  for (const auto& name : list("sessions")) {
    if (!name.is_string()) continue;
    SessionProgressRow row;
    row.name = name.get<std::string>();
    if (const Json* parsed = entry_for(list("parsed"), row.name)) {
      row.cadence = text_of(*parsed, "cadence");
      row.map = text_of(*parsed, "map");
      row.spawned_at = integer_of(*parsed, "spawned_at");
    }
    if (const Json* progress = entry_for(list("progress"), row.name)) {
      row.moved_at = integer_of(*progress, "moved_at");
      row.now = text_of(*progress, "now");
      const auto transcript = progress->find("transcript");
      row.transcript = transcript != progress->end() && transcript->is_boolean() && transcript->get<bool>();
      if (const auto recent = progress->find("recent"); recent != progress->end())
        row.recent = messages_of(*recent).value_or(std::vector<Message>{});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string local_time_text(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  char text[64];
  // Each test guards the next: the cast must not have changed the number, `localtime_r` must fill
  // `local`, and the formatted text must fit the buffer.
  if (static_cast<std::int64_t>(t) != unix_seconds || !localtime_r(&t, &local) ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0)
    return std::to_string(unix_seconds);
  return text;
}

std::optional<std::string> started_moved_line(const std::optional<std::string>& started,
                                              const std::optional<std::string>& moved) {
  if (started && moved) return fmt::format("Started {} \u00B7 last moved {}", *started, *moved);
  if (started) return "Started " + *started;
  if (moved) return "Last moved " + *moved;
  return std::nullopt;
}

std::string message_line(const Message& message) {
  return message.kind == "tool" ? "\u203A " + message.text : message.text;
}

std::string render_progress(const std::vector<SessionProgressRow>& rows) {
  if (rows.empty()) return "Progress\nNothing is running.\n";
  auto time_text = [](const std::optional<std::int64_t>& t) {
    return t ? std::optional<std::string>(local_time_text(*t)) : std::nullopt;
  };
  std::string text = "Progress\n";
  for (const auto& row : rows) {
    text += "\n" + row.name + "\n";
    if (auto line = started_moved_line(time_text(row.spawned_at), time_text(row.moved_at))) text += *line + "\n";
    if (row.now) text += "Now: " + *row.now + "\n";
    // Without a transcript the messages are not printed even if the row has some; a transcript
    // with no messages prints nothing.
    if (!row.transcript) {
      text += "No transcript found\n";
    } else if (!row.recent.empty()) {
      text += "Last messages:\n";
      for (const auto& message : row.recent) text += "  " + message_line(message) + "\n";
    }
  }
  return text;
}

std::string session_progress_snapshot() {
  auto names = round_sessions::running_vault_sessions();
  // A failed listing gets its own text, so that it is not mistaken for "Nothing is running."
  if (!names) return "Progress\n(could not list the rounds: " + names.error().display() + ")\n";
  Json parsed = Json::array(), progress = Json::array();
  for (const auto& name : *names) {
    Json entry = agent_sessions::parsed_entry(name);
    entry.erase("period");
    parsed.push_back(std::move(entry));
    progress.push_back(agent_sessions::progress_entry(name));
  }
  return render_progress(progress_rows(Json{{"sessions", *names}, {"parsed", parsed}, {"progress", progress}}));
}

}  // namespace qm::session_progress
