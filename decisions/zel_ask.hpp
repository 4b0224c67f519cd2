#pragma once
// The asks of a revenue map: the notes in a map's "asks" folder through
// which the agent puts a question to the person, the latest read with its
// answer; and two date readings the map screens share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decisions/zel_records.hpp"

namespace qm::zel_ask {

struct MapAsk {
  std::optional<std::int64_t> asked_at;  // seconds since 1970, UTC
  std::string path;
  std::string question;
  std::optional<std::string> answer;
  bool done = false;
  bool has_card = false;
};

/// The ask note of the map whose path sorts last.
std::optional<MapAsk> latest_ask(const zel_records::VaultFiles& files, std::string_view slug);
/// One front-matter key of an ask note; none when it is missing or empty.
std::optional<std::string> ask_field(std::string_view note, std::string_view key);
/// Seconds since 1970 of an RFC 3339 time with a zone ("Z" or "+02:00").
std::optional<std::int64_t> parse_timestamp(std::string_view text);
/// "5 Mar" in the reference date's year, "5 Mar 2024" in another; any text
/// that is no date unchanged.
std::string short_date(std::string_view date, std::string_view reference);

}  // namespace qm::zel_ask
