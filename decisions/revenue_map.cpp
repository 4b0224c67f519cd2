/*
 * Supplies the vocabulary of two map kinds and the parsers for notes whose list items state a fact
 * and cite its source. all_lines numbers the lines, body_lines and section narrow them down, and
 * SourcedItems splits such lines into fact and citation, recording a problem for each item it
 * rejects. split_source does the same for a single log line but answers none instead. Dates become
 * day counts through day_number, which makes them easy to compare and subtract, and format_day
 * turns them back into text.
 */
#include "decisions/revenue_map.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/revenue_map_lines.hpp"

namespace qm::revenue_map {

// ---- map kinds --------------------------------------------------------------

const MapProfile& growth_profile() {
  // Ring order carries meaning: ring_by_name uses a ring's index to look into this list, so
  // inserting or moving a ring changes which built-in name an index stands for. The neutral events
  // appear in no ring. The static is built on the first call and lives until the program ends, so
  // references to it stay valid.
  static const MapProfile profile{
      .kind = "growth",
      .maps_folder = "Notes/leadloom/maps",
      .who_folder = "Notes/leadloom/who",
      .rings =
          {
              {"Unaware", {"identified"}},
              {"Touched", {"visited", "read", "viewed", "saw_ad", "clicked_ad", "opened"}},
              {"Engaged",
               {"replied", "commented", "reacted", "followed", "subscribed", "downloaded", "signed_up", "joined",
                "met"}},
              {"Considering",
               {"asked", "asked_info", "asked_demo", "asked_trial", "asked_proposal", "asked_price",
                "joined_presale"}},
              {"Invested",
               {"accepted_terms", "committed_time", "introduced", "signed", "paid", "signed_nda", "bid",
                "committed"}},
              {"Started", {"set_up", "onboarded", "first_use"}},
              {"Returning", {"repeat_use", "renewed", "reordered", "reinvested"}},
              {"Successful", {"outcome", "expanded"}},
              {"Ambassador", {"testimonial", "review", "case_study", "referred", "recommended"}},
          },
      .neutral_events = {"wrote", "called", "posted", "declined", "unsubscribed", "lapsed", "note"},
      .sectors = {"organic", "audience", "team", "referrals", "partner_sales", "paid"},
      .retired_sectors = {{"brand", "audience"}, {"channel", "partner_sales"}},
      .party_kinds = {"customer", "partner", "investor", "tester", "press", "other"},
      .using_event = "first_use",
      .counts_market = true,
  };
  return profile;
}

const MapProfile& life_profile() {
  // With no retired sectors, classify_sector can answer only Sector or its default value for this
  // profile.
  static const MapProfile profile{
      .kind = "life",
      .maps_folder = "Notes/quillmere/maps",
      .who_folder = "Notes/quillmere/who",
      .rings =
          {
              {"Acquaintances", {"appeared"}},
              {"People around you", {"around"}},
              {"Friends", {"friend"}},
              {"Inner circle", {"close", "often"}},
              {"Family", {"family"}},
          },
      .neutral_events = {"note", "said", "lapsed"},
      .sectors = {"family", "friends", "work", "neighbourhood", "elsewhere"},
      .retired_sectors = {},
      .party_kinds = {"family", "friend", "colleague", "neighbour", "other"},
      .using_event = std::nullopt,
      .counts_market = false,
  };
  return profile;
}

const std::vector<std::string_view>& asset_events() {
  static const std::vector<std::string_view> events{"published", "launched", "sent",   "held",
                                                    "archived",  "ended",    "edited", "note"};
  return events;
}

// ---- line conventions ---------------------------------------------------------

namespace lines {

// Numbers start at 1 and count blank lines too, so they match what an editor shows: "a\n\nb" gives
// 1 "a", 2 "" and 3 "b". One carriage return is removed from each line end.
std::vector<NumberedLine> all_lines(std::string_view text) {
  std::vector<NumberedLine> out;
  std::uint64_t number = 1;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (end == std::string_view::npos) {
      // Text that ends in a newline leaves an empty rest here, which must not count as a further
      // line.
      if (!line.empty()) out.push_back({number, line});
      break;
    }
    out.push_back({number++, line});
    start = end + 1;
  }
  return out;
}

// Drops the front matter but keeps the original line numbers, so later problems still point into
// the full note. When the opening dashes are never closed, all lines count as body.
std::vector<NumberedLine> body_lines(std::string_view text) {
  auto all = all_lines(text);
  if (!text.starts_with("---")) return all;
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (ascii::trim_end(all[i].text) == "---") return {all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end()};
  }
  return all;
}

// Sections that share a name are joined in note order. A "### " heading does not end a section and
// is returned as one of its lines, while text before the first "## " heading belongs to none.
std::vector<NumberedLine> section(std::string_view text, std::string_view name) {
  std::vector<NumberedLine> out;
  bool inside = false;
  for (const auto& line : body_lines(text)) {
    const std::string_view trimmed_line = unicode::trim_white_space(line.text);
    if (trimmed_line.starts_with("## ")) {
      inside = ascii::equals_ignoring_case(unicode::trim_white_space(trimmed_line.substr(3)), name);
      continue;
    }
    if (inside) out.push_back(line);
  }
  return out;
}

// The bullet must be followed by a space and some text: a lone "- " is trimmed to "-" and is no
// item. Indented bullets are accepted.
std::optional<std::string_view> list_item(std::string_view line, Bullets bullets) {
  const std::string_view text = unicode::trim_white_space(line);
  if (text.starts_with("- ") || (bullets == Bullets::DashOrStar && text.starts_with("* ")))
    return unicode::trim_white_space(text.substr(2));
  return std::nullopt;
}

// A limit of 0 means no limit. Otherwise the last permitted piece takes the whole rest, separators
// included: four parts with limit 3 give part one, part two, and parts three and four together.
// The result holds at least one piece, even for empty text.
std::vector<std::string> pieces(std::string_view text, std::size_t limit) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const bool last = limit != 0 && out.size() + 1 == limit;
    const auto dot = last ? std::string_view::npos : text.find(kDot, start);
    if (dot == std::string_view::npos) {
      out.push_back(trimmed(text.substr(start)));
      return out;
    }
    out.push_back(trimmed(text.substr(start, dot - start)));
    start = dot + kDot.size();
  }
}

// Cuts at the first marker and trims neither side; a second marker stays in the citation.
std::optional<Sourced> split_marker(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return Sourced{text.substr(0, at), text.substr(at + marker.size())};
}

// The order decides when both markers occur: kSourceMarker wins even if the other stands earlier
// in the text.
std::optional<Sourced> split_log_marker(std::string_view text) {
  if (auto sourced = split_marker(text, kSourceMarker)) return sourced;
  return split_marker(text, kLogSourceMarker);
}

SourcedItems::SourcedItems(std::vector<NumberedLine> lines, Bullets bullets, Marker marker, std::string_view no_source,
                           std::string_view file, std::vector<Problem>& problems)
    : lines_(std::move(lines)), bullets_(bullets), marker_(marker), no_source_(no_source), file_(file),
      problems_(problems) {}

// Yields the next well-formed item and files a problem for each bad one it passes, so the problems
// are complete only once this has returned none. Lines that are not list items are skipped without
// a problem.
std::optional<SourcedItem> SourcedItems::next() {
  while (at_ < lines_.size()) {
    // The position moves on before any check, so a rejected line is not read, or reported, twice.
    const NumberedLine& line = lines_[at_++];
    const auto item = list_item(line.text, bullets_);
    if (!item) continue;
    const auto sourced = marker_ == Marker::EmDash ? split_marker(*item, kSourceMarker) : split_log_marker(*item);
    if (!sourced) {
      problems_.push_back({std::string(file_), line.number, std::string(no_source_)});
      continue;
    }
    auto citation = parse_citation(sourced->citation);
    if (auto* message = std::get_if<std::string>(&citation)) {
      problems_.push_back({std::string(file_), line.number, std::move(*message)});
      continue;
    }
    return SourcedItem{line.number, sourced->fact, std::move(std::get<Citation>(citation))};
  }
  return std::nullopt;
}

std::string lower(std::string_view text) { return unicode::to_lower(text); }

std::string trimmed(std::string_view text) { return std::string(unicode::trim_white_space(text)); }

}  // namespace lines

namespace {

// Entries are lower case because parse_citation lowers the scheme before it searches here. The
// refusal message lists them in this order.
constexpr std::array<std::string_view, 13> kSchemes = {"mail", "thread", "calendar", "transcript", "url",
                                                       "analytics", "crm", "stripe", "store", "file",
                                                       "said", "db", "photo"};

// std::from_chars takes no leading plus, so one is removed first. The number must fill the whole
// text: "12a" gives none, as does a value beyond 64 bits.
std::optional<std::int64_t> read_signed(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Counts days from 1970-01-01 in the Gregorian calendar, negative before it. For that date itself
// the year becomes 1969, the era 4, the year of era 369, the day of year 306 and the day of era
// 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t day_number(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are taken to start in March, which puts the leap day at the end, where it shifts no
  // other month.
  year -= month <= 2 ? 1 : 0;
  // An era is 400 years or 146097 days. The adjustment for negative years makes the division round
  // down, keeping year_of_era within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The inverse of day_number. Day 11017 gives z 730485, era 5 and day of era 0, hence 2000-03-01.
DayParts day_parts(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days so that dividing by 365 gives a year from 0 to 399. The
  // last term matters on the final day of an era: 146096 - 100 + 4 - 1 is 145999, which gives 399,
  // where 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March as 0, so 9 is December, while 10 and 11 are January and February
  // of the next calendar year; the line below adds that year.
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Zero padding gives the form parse_date reads: day 0 becomes "1970-01-01".
std::string format_day(std::int64_t day) {
  const DayParts parts = day_parts(day);
  return fmt::format("{:04}-{:02}-{:02}", parts.year, parts.month, parts.day);
}

std::optional<std::int64_t> parse_date(std::string_view text) {
  text = unicode::trim_white_space(text);
  // The exact length is checked first, so the fixed positions below stay inside the text;
  // "2026-3-5" is refused for its length.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = read_signed(text.substr(0, 4));
  const std::string_view month_text = text.substr(5, 2);
  const std::string_view day_text = text.substr(8, 2);
  if (!year || !ascii::all_digits(month_text) || !ascii::all_digits(day_text)) return std::nullopt;
  const int month = (month_text[0] - '0') * 10 + (month_text[1] - '0');
  const int day = (day_text[0] - '0') * 10 + (day_text[1] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return day_number(*year, month, day);
}

// Brings looser dates to YYYY-MM-DD: "2026-03" becomes "2026-03-01", and "2026-03-05T09:00" is cut
// to "2026-03-05". The check comes after this, so a text of any other shape gives none.
std::optional<std::string> date_of_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string date(unicode::trim_white_space(*text));
  if (date.size() == 7) {
    date += "-01";
  } else if (date.size() > 10) {
    date.resize(10);
  }
  if (!parse_date(date)) return std::nullopt;
  return date;
}

// Returns the citation, or a message for the reader that says why the text is refused. "URL: price
// page (read 2026-03-05)" gives scheme "url", reference "price page" and that read date. Only the
// first colon separates, so later ones stay in the reference.
std::variant<Citation, std::string> parse_citation(std::string_view text) {
  text = unicode::trim_white_space(text);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return fmt::format("source `{}` has no scheme (mail:, url:, \xE2\x80\xA6)", text);
  Citation citation;
  citation.scheme = lines::lower(unicode::trim_white_space(text.substr(0, colon)));
  if (std::find(kSchemes.begin(), kSchemes.end(), citation.scheme) == kSchemes.end())
    return fmt::format("source scheme `{}` is not one of {}", citation.scheme, fmt::join(kSchemes, ", "));
  std::string_view what = unicode::trim_white_space(text.substr(colon + 1));
  // A read date counts only when its parenthesis closes the text; otherwise the words stay in the
  // reference.
  if (const auto read_at = what.find("(read "); read_at != std::string_view::npos && what.ends_with(')')) {
    // The 6 steps over "(read " and the 1 leaves off the closing parenthesis.
    const std::string_view read =
        unicode::trim_white_space(what.substr(read_at + 6, what.size() - 1 - (read_at + 6)));
    if (!parse_date(read)) return fmt::format("read date `{}` is not YYYY-MM-DD", read);
    citation.read = std::string(read);
    what = unicode::trim_white_space(what.substr(0, read_at));
  }
  // Tested after the read date is cut away, so "mail: (read 2026-03-05)" is refused as well.
  if (what.empty()) return fmt::format("source `{}` names nothing after `{}:`", text, citation.scheme);
  if ((citation.scheme == "url" || citation.scheme == "analytics") && !citation.read)
    return fmt::format("a `{}:` source needs `(read YYYY-MM-DD)`: a page changes", citation.scheme);
  citation.reference = std::string(what);
  return citation;
}

// Accepts grouped digits: "1,250", "1_250" and "+1 250" all give 1250. A minus sign, a decimal
// point, or a number too large for 64 bits gives none.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::string digits;
  for (const char c : text)
    if (c != ',' && c != '_' && c != ' ') digits += c;
  std::string_view rest = digits;
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (!ascii::all_digits(rest)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

// Unlike parse_count this does not drop commas, so "1,250" gives none while "1 250.50" gives
// 1250.5. Negative amounts are accepted.
std::optional<double> parse_amount(std::string_view text) {
  std::string number;
  for (const char c : text)
    if (c != '_' && c != ' ') number += c;
  // Only the decimal forms: no "inf", "nan" or hexadecimal.
  const bool decimal = !number.empty() && std::all_of(number.begin(), number.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  });
  if (!decimal) return std::nullopt;
  std::string_view rest = number;
  // std::from_chars refuses a leading plus for doubles too.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc{} || end != rest.data() + rest.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Current names are tried before retired ones. A retired name answers with its successor: "Brand"
// in the growth profile gives Retired with "audience". The answer carries the profile's own
// spelling, not the caller's.
SectorClass classify_sector(const MapProfile& profile, std::string_view text) {
  const std::string wanted = lines::lower(unicode::trim_white_space(text));
  for (const auto sector : profile.sectors)
    if (sector == wanted) return {SectorKind::Sector, sector};
  for (const auto& [retired, current] : profile.retired_sectors)
    if (retired == wanted) return {SectorKind::Retired, current};
  return {};
}

namespace {

// Folds case, underscores and hyphens, so "Inner_Circle" and "inner-circle" both match "Inner
// circle".
std::string ring_key(std::string_view name) {
  std::string key = lines::lower(unicode::trim_white_space(name));
  std::replace(key.begin(), key.end(), '_', ' ');
  std::replace(key.begin(), key.end(), '-', ' ');
  return key;
}

bool is_slug(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The slug after "via " of a piece, when the piece is one.
std::optional<std::string_view> via_slug(std::string_view piece) {
  piece = unicode::trim_white_space(piece);
  if (!piece.starts_with("via ")) return std::nullopt;
  const std::string_view slug = unicode::trim_white_space(piece.substr(4));
  if (!is_slug(slug)) return std::nullopt;
  return slug;
}

}  // namespace

// Each ring is tried under the header's name for it and then, unless the rings came from the map
// file, under the profile's built-in name at the same index. The size check guards headers with
// more rings than the profile.
std::optional<std::uint64_t> ring_by_name(const MapHeader& header, std::string_view text) {
  const std::string wanted = ring_key(text);
  for (const auto& ring : header.rings) {
    if (ring_key(ring.name) == wanted) return ring.index;
    if (!header.rings_from_map_file && header.profile && ring.index < header.profile->rings.size() &&
        ring_key(header.profile->rings[ring.index].name) == wanted)
      return ring.index;
  }
  return std::nullopt;
}

// Only the part after the last separator can name the "via" slug; an earlier one stays in the
// text. Without a valid slug there, the whole text is kept, trimmed.
std::pair<std::string, std::optional<std::string>> split_via(std::string_view what) {
  const auto dot = what.rfind(lines::kDot);
  if (dot != std::string_view::npos) {
    if (const auto slug = via_slug(what.substr(dot + lines::kDot.size())))
      return {lines::trimmed(what.substr(0, dot)), std::string(*slug)};
  } else if (const auto slug = via_slug(what)) {
    // The text is nothing but "via some-slug", so no description is left.
    return {"", std::string(*slug)};
  }
  return {lines::trimmed(what), std::nullopt};
}

namespace {

std::string unquote_list_item(std::string_view item) {
  if (item.size() < 2 || item.front() != '"' || item.back() != '"') return std::string(item);
  const std::string_view inner = item.substr(1, item.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      // Each known escape uses up two characters and goes on with the loop. An unknown one leaves
      // the switch and keeps its backslash, so \x stays \x.
      switch (inner[i + 1]) {
        case '"': out += '"'; ++i; continue;
        case '\\': out += '\\'; ++i; continue;
        case 'n': out += '\n'; ++i; continue;
        case 't': out += '\t'; ++i; continue;
        default: break;
      }
    }
    out += inner[i];
  }
  return out;
}

}  // namespace

// Brackets are optional and blank items are dropped: a value of [a, "b", ] gives a and b. A
// missing key gives an empty list.
std::vector<std::string> read_list_key(std::string_view note, std::string_view key) {
  std::vector<std::string> out;
  const auto value = card_frontmatter::field(note, key);
  if (!value) return out;
  std::string_view text = *value;
  while (text.starts_with('[')) text.remove_prefix(1);
  while (text.ends_with(']')) text.remove_suffix(1);
  for (const auto item : ascii::split(text, ',')) {
    std::string one = unquote_list_item(unicode::trim_white_space(item));
    if (!one.empty()) out.push_back(std::move(one));
  }
  return out;
}

std::optional<std::string> trimmed_field(std::string_view note, std::string_view key) {
  return unicode::trimmed_or_none(card_frontmatter::field(note, key));
}

// Both slash kinds end a folder name, and no ending but ".md" is removed: "maps\team.md" gives
// "team", "team.txt" stays whole.
std::string file_stem(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

// Date and event are passed on as written, without a check against the calendar or a profile. The
// reason for a refused citation is lost here, unlike in SourcedItems::next.
std::optional<LogLine> split_source(std::string_view line) {
  const auto item = lines::list_item(line, lines::Bullets::DashOrStar);
  if (!item) return std::nullopt;
  const auto sourced = lines::split_log_marker(*item);
  if (!sourced) return std::nullopt;
  auto citation = parse_citation(sourced->citation);
  if (!std::holds_alternative<Citation>(citation)) return std::nullopt;
  // The limit of 3 keeps further separators inside the description, where split_via needs them to
  // find its slug. The first part always exists, so parts[0] needs no check.
  const auto parts = lines::pieces(sourced->fact, 3);
  LogLine log;
  log.date = parts[0];
  if (parts.size() > 1) log.event = parts[1];
  if (parts.size() > 2) std::tie(log.what, log.via) = split_via(parts[2]);
  log.source = std::move(std::get<Citation>(citation));
  return log;
}

// Backslashes are turned first so that the loop also sees ".\" prefixes: ".\.\maps\a.md" gives
// "maps/a.md". A leading "../" is left alone.
std::string normalise_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  std::size_t start = 0;
  while (out.compare(start, 2, "./") == 0) start += 2;
  return out.substr(start);
}

// Copies both texts, so the result does not depend on the caller's buffers.
MapFile map_file(std::string_view path, std::string_view text) { return {std::string(path), std::string(text)}; }

}  // namespace qm::revenue_map
