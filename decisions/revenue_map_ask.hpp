#pragma once
// The asks of a revenue map: the notes in a map's "asks" folder through
// which the agent puts a question to the person, the latest read with its
// answer; and two date readings the map screens share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decisions/revenue_map.hpp"

namespace qm::revenue_map_ask {

struct MapAsk {
  std::optional<std::int64_t> asked_at;  // seconds since 1970, UTC
  std::string path;
  std::string question;
  std::optional<std::string> answer;
  bool done = false;
  bool has_card = false;
};

/// The ask note of the map whose path sorts last.
std::optional<MapAsk> latest_ask(const revenue_map::VaultFiles& files, std::string_view slug);
/// One front-matter key of an ask note; none when it is missing or empty.
std::optional<std::string> ask_field(std::string_view note, std::string_view key);
/// Seconds since 1970 of an RFC 3339 time with a zone ("Z" or "+02:00").
std::optional<std::int64_t> parse_timestamp(std::string_view text);
/// "5 Mar" in the reference date's year, "5 Mar 2024" in another; any text
/// that is no date unchanged.
std::string short_date(std::string_view date, std::string_view reference);

/// A new ask note of a map: where it goes and what it says.
struct AskNote {
  std::string path;  // vault-relative: "Notes/leadloom/maps/<slug>/asks/YYYYMMDD-HHMMSS.md"
  std::string text;
};
/// The note asking the words of a map at `now` (seconds since 1970, UTC):
/// front matter with `asked_at`, `about` (when given) and "status: open",
/// then the words. None when the words are blank.
std::optional<AskNote> ask_note(std::string_view slug, std::string_view words,
                                const std::optional<std::string>& about, std::int64_t now);

}  // namespace qm::revenue_map_ask
