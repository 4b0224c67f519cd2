/*
 * Declares plain value types and the functions that turn studio notes, cards and maps into lanes.
 * A caller fills StudioEntry, CardEntry and MapEntry values, and build_lanes links them by studio
 * name and map slug. The types own their strings, so the lanes returned do not depend on the
 * inputs staying alive.
 */
#pragma once
// The studios of the revenue-map editions: the small readers of their notes,
// the last-reply note, and the lanes of the map home (one per studio, one per
// studio and map its cards concern), with their cards and order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::studio_lanes {

struct StudioEntry {
  std::string name;
  std::string label;
  std::string summary;
  // When this is none, new_lane ignores reply_line.
  std::optional<std::string> reply_at;
  std::string reply_line;
  std::int64_t open = 0;
  std::int64_t working = 0;
  std::int64_t blocked = 0;
};

using CardPair = std::pair<std::string, std::string>;

struct CardEntry {
  CardPair card;
  // A card whose studio is none or blank is placed in no lane.
  std::optional<std::string> studio;
  std::optional<std::string> map;
};

struct MapEntry {
  // Compared exactly with CardEntry::map, and used in the keys of map lanes.
  std::string slug;
  std::string title;
};

struct LastReply {
  std::string at;
  std::string line;
  std::optional<std::string> card;
  friend bool operator==(const LastReply&, const LastReply&) = default;
};

struct Lane {
  std::string key;
  std::string studio;
  std::string label;
  // The label alone, or label and map title joined by a dot when the map has a title.
  std::string title;
  std::string summary;
  std::vector<CardPair> cards;
  std::optional<std::string> map;
  std::optional<std::string> map_title;
  std::optional<std::string> reply_line;
  std::optional<std::string> reply_at;
  // Open plus working for the whole studio; map lanes copy it, so it is not the number of cards in
  // the lane.
  std::int64_t active = 0;
  std::int64_t blocked = 0;
  bool marked = false;
  // new_lane leaves this true; build_lanes sets it once the cards are placed.
  bool idle = true;
  bool strategy = false;
  friend bool operator==(const Lane&, const Lane&) = default;
};

std::string strip_frontmatter(std::string_view text);
std::optional<std::string> frontmatter_value(std::string_view text, std::string_view key);
bool is_strategy(std::string_view name);
std::optional<std::string> note_title(std::string_view text);
std::string last_reply_note(std::string_view at, const std::optional<std::string>& card, std::string_view text);
std::optional<LastReply> read_last_reply(std::string_view text);
Lane new_lane(std::string_view name, std::string_view label, std::string_view summary, std::int64_t active,
              std::int64_t blocked, const std::vector<StudioEntry>& studios, const std::vector<std::string>& marked);
std::vector<Lane> build_lanes(const std::vector<StudioEntry>& studios, const std::vector<std::string>& marked,
                              const std::vector<CardEntry>& cards, const std::vector<MapEntry>& maps);

}  // namespace qm::studio_lanes
