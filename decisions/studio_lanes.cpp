/*
 * Reads single values out of studio notes, writes and reads back the last-reply note, and arranges
 * cards into ordered lanes. The readers work on text whose front matter opens with "---" on its
 * first line. build_lanes starts with one lane per studio, moves each card to the lane of its
 * studio or of its studio and map, then drops bare studio lanes that map lanes have replaced. Idle
 * marks and sorting come last, since both depend on where the cards ended up.
 */
#include "decisions/studio_lanes.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::studio_lanes {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The lines are views into text, so callers must keep that text alive; note_title and
// read_last_reply hold the stripped body in a local for this.
std::vector<std::string_view> text_lines(std::string_view text) {
  auto lines = ascii::split(text, '\n');
  for (auto& line : lines)
    if (line.ends_with('\r')) line.remove_suffix(1);
  return lines;
}

}  // namespace

std::string strip_frontmatter(std::string_view text) {
  if (!text.starts_with("---\n")) return std::string(text);
  const auto close = text.find("\n---", 4);
  // Front matter that is never closed is treated as ordinary text, and the note comes back whole.
  if (close == std::string_view::npos) return std::string(text);
  return std::string(text.substr(close + 4));
}

std::optional<std::string> frontmatter_value(std::string_view raw, std::string_view key) {
  std::string text(raw);
  // The delimiters below are searched for with plain line feeds, so carriage returns before them
  // have to go first.
  for (std::size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos;) text.erase(pos, 1);
  if (!text.starts_with("---\n")) return std::nullopt;
  const auto close = text.find("\n---", 4);
  if (close == std::string::npos) return std::nullopt;
  for (const auto line : ascii::split(std::string_view(text).substr(4, close - 4), '\n')) {
    // Only the first colon splits the line, so "at: 10:30" gives "10:30".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || unicode::trim_white_space(line.substr(0, colon)) != key) continue;
    const std::string_view value = ascii::trim(unicode::trim_white_space(line.substr(colon + 1)), "\"");
    // An empty value does not end the search; a later line with the same key can still supply one.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

bool is_strategy(std::string_view name) { return unicode::trim_white_space(name) == "strategy"; }

std::optional<std::string> note_title(std::string_view text) {
  const std::string body = strip_frontmatter(text);
  for (const auto line : text_lines(body))
    if (line.size() > 1 && line.starts_with("# ")) return std::string(unicode::trim_white_space(line.substr(2)));
  return std::nullopt;
}

std::string last_reply_note(std::string_view at, const std::optional<std::string>& card, std::string_view text) {
  // Runs of white space, line breaks included, become one space. The reply must fit on one line
  // because read_last_reply takes a single line of the body.
  std::string words;
  for (const auto word : unicode::split_white_space(text)) {
    if (!words.empty()) words += ' ';
    words.append(word);
  }
  std::string out = fmt::format("---\nrecord: last-reply\nat: {}\n", at);
  if (card) out += fmt::format("card: {}\n", *card);
  out += fmt::format("---\n{}\n", words);
  return out;
}

std::optional<LastReply> read_last_reply(std::string_view text) {
  auto at = frontmatter_value(text, "at");
  if (!at) return std::nullopt;
  const std::string body = strip_frontmatter(text);
  for (const auto line : text_lines(body)) {
    const std::string_view t = unicode::trim_white_space(line);
    // Blank lines and lines that begin with "#" are passed over; the first other line is the
    // reply.
    if (t.empty() || t.starts_with('#')) continue;
    return LastReply{std::move(*at), std::string(t), frontmatter_value(text, "card")};
  }
  return std::nullopt;
}

Lane new_lane(std::string_view name, std::string_view label, std::string_view summary, std::int64_t active,
              std::int64_t blocked, const std::vector<StudioEntry>& studios, const std::vector<std::string>& marked) {
  Lane lane;
  lane.key = lane.studio = std::string(name);
  lane.label = lane.title = std::string(label);
  lane.summary = std::string(summary);
  lane.marked = contains(marked, name);
  lane.strategy = is_strategy(name);
  const auto entry = std::find_if(studios.begin(), studios.end(), [&](const StudioEntry& s) { return s.name == name; });
  // Line and time are copied together or not at all, so a lane never shows a reply line without
  // its time.
  if (entry != studios.end() && entry->reply_at) {
    lane.reply_at = entry->reply_at;
    lane.reply_line = entry->reply_line;
  }
  lane.active = active;
  lane.blocked = blocked;
  return lane;
}

std::vector<Lane> build_lanes(const std::vector<StudioEntry>& studios, const std::vector<std::string>& marked,
                              const std::vector<CardEntry>& cards, const std::vector<MapEntry>& maps) {
  std::vector<Lane> lanes;
  for (const auto& s : studios)
    lanes.push_back(new_lane(s.name, s.label, s.summary, s.open + s.working, s.blocked, studios, marked));
  for (const auto& card : cards) {
    if (!card.studio || unicode::trim_white_space(*card.studio).empty()) continue;
    const std::string studio(unicode::trim_white_space(*card.studio));
    const MapEntry* map = nullptr;
    // Strategy cards stay in the one strategy lane whatever map they name. In other studios a map
    // that is not in maps leaves the card in the studio's own lane.
    if (!is_strategy(studio) && card.map && !unicode::trim_white_space(*card.map).empty()) {
      const auto found = std::find_if(maps.begin(), maps.end(), [&](const MapEntry& m) { return m.slug == *card.map; });
      if (found != maps.end()) map = &*found;
    }
    // Studio "web" with the map "pricing" gives the key "web/pricing"; without a map the key is
    // "web".
    const std::string key = map ? fmt::format("{}/{}", studio, map->slug) : studio;
    auto lane = std::find_if(lanes.begin(), lanes.end(), [&](const Lane& l) { return l.key == key; });
    if (lane != lanes.end()) {
      lane->cards.push_back(card.card);
      continue;
    }
    const auto own = std::find_if(lanes.begin(), lanes.end(), [&](const Lane& l) { return l.studio == studio && !l.map; });
    // A new map lane starts as a copy of the studio's own lane, which brings its label, counts,
    // reply and mark. A studio that is not listed gets its name as label and zero counts.
    Lane added = own != lanes.end() ? *own : new_lane(studio, studio, "", 0, 0, studios, marked);
    // The copied lane may already hold cards of its own, and they must not appear twice.
    added.cards.clear();
    added.key = key;
    if (map) {
      added.map = map->slug;
      added.map_title = map->title;
      const std::string_view title = unicode::trim_white_space(map->title);
      added.title = title.empty() ? added.label : fmt::format("{} \u00b7 {}", added.label, title);
    }
    added.cards.push_back(card.card);
    lanes.push_back(std::move(added));
  }
  std::vector<std::string> with_map_lanes;
  for (const auto& lane : lanes)
    if (lane.map) with_map_lanes.push_back(lane.studio);
  std::erase_if(lanes, [&](const Lane& lane) {
    // A studio's own lane goes only when it is empty and a map lane of the same studio exists. The
    // strategy lane stays even when empty.
    return !lane.strategy && !lane.map && lane.cards.empty() && contains(with_map_lanes, lane.studio);
  });
  // Must follow the placing of cards and precede the sort, which reads idle.
  for (auto& lane : lanes) lane.idle = lane.cards.empty();
  std::stable_sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) {
    const auto rank = [](const Lane& l) {
      // False sorts before true, so the negated flags bring strategy first, then, after lanes with
      // cards, the marked ones. Labels follow in byte order, and a studio's own lane stands before
      // its map lanes.
      return std::make_tuple(!l.strategy, l.idle, !l.marked, std::string_view(l.label), l.map_title.has_value(),
                             l.map_title ? std::string_view(*l.map_title) : std::string_view{});
    };
    return rank(a) < rank(b);
  });
  return lanes;
}

}  // namespace qm::studio_lanes
