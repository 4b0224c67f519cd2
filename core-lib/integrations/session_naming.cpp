/*
 * Builds session names and takes them apart again. A name is the prefix, a slug, a tag hashed from
 * the vault path and the start time in seconds, joined by dashes. `parse_round_session` does the
 * main work, peeling a dreamer round's name from the right until only the cadence is left; the
 * functions after it that ask about a round all go through it. Nothing is stored, so a change in
 * the format must be made in the building and the parsing code together.
 */
#include "integrations/session_naming.hpp"

#include <charconv>
#include <ctime>
#include <unordered_set>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "records/record_checks.hpp"

namespace qm::session_naming {
namespace {

constexpr std::size_t kMaxNameBytes = 200;

// A signed 64-bit decimal: an optional "+", then digits only.
std::optional<std::int64_t> parse_seconds(std::string_view text) {
  // `from_chars` does not accept a leading "+", so it is removed first. The digit check below also
  // turns away "-", so negative numbers are never read.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits ends here through `ec`.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// FNV-1a over the path's bytes, with the two 32-bit halves XORed into one. The path is hashed as
// given, so the same folder with a trailing slash gets another tag. Changing the arithmetic would
// cut running sessions off from their vault.
std::string vault_tag(std::string_view vault_path) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char b : vault_path) {
    h ^= b;
    h *= 0x1000000001b3ULL;
  }
  const auto t = static_cast<std::uint32_t>(h ^ (h >> 32));
  // Zero padding keeps the tag at nine characters, the length `is_vault_tag` insists on.
  return fmt::format("v{:08x}", t);
}

bool is_vault_tag(std::string_view text) {
  if (text.size() != 9 || text.front() != 'v') return false;
  for (char c : text.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_session_name(std::string_view name) {
  if (!name.starts_with(kPrefix) || name.size() <= kPrefix.size() || name.size() > kMaxNameBytes)
    return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string session_name(std::string_view slug, std::string_view vault_path, std::int64_t started) {
  return fmt::format("{}{}-{}-{}", kPrefix, slug, vault_tag(vault_path), started);
}

// Looks only at the last two dash-separated parts: "x-v0123abcd-1700000000" gives "v0123abcd".
// Without a number at the end there is no answer, even if a tag is present.
std::optional<std::string> vault_tag_of(std::string_view name) {
  const auto last = name.rfind('-');
  if (last == std::string_view::npos || !parse_seconds(name.substr(last + 1))) return std::nullopt;
  const std::string_view head = name.substr(0, last);
  const auto before = head.rfind('-');
  const std::string_view tag = before == std::string_view::npos ? head : head.substr(before + 1);
  if (!is_vault_tag(tag)) return std::nullopt;
  return std::string(tag);
}

bool is_own_session(std::string_view name) {
  return name.starts_with(kOwnSessionPrefix);
}

bool is_unwatched_session(std::string_view name) {
  std::string_view rest = name;
  if (rest.size() > 2 && rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  // "yours" counts as a whole part at the front or in the middle, but not as the last of several
  // parts; "troubleshoot" below counts only at the front.
  if (rest == "yours" || rest.starts_with("yours-") || rest.find("-yours-") != std::string_view::npos)
    return false;
  if (rest == "troubleshoot" || rest.starts_with("troubleshoot-")) return false;
  return true;
}

// Case and underscores are folded only for the comparison: "Map_Scan" becomes "growth-round",
// while any other cadence comes back exactly as it was given.
std::string canonical_cadence(std::string_view cadence) {
  std::string folded;
  for (char c : cadence) folded.push_back(c == '_' ? '-' : ascii::to_lower(c));
  if (folded == "map-scan") return "growth-round";
  return std::string(cadence);
}

std::optional<RoundSession> parse_round_session(std::string_view name) {
  constexpr std::string_view kRoundPrefix = "qm-dreamer-";
  if (!name.starts_with(kRoundPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kRoundPrefix.size());
  const auto last = rest.rfind('-');
  if (last == std::string_view::npos || last + 1 >= rest.size()) return std::nullopt;
  const std::string_view tail = rest.substr(last + 1);
  const std::string_view head = rest.substr(0, last);
  const auto started = parse_seconds(tail);
  // A final number that is itself a period slug is read as a period with no start time after it,
  // so the name is refused.
  if (!started || record_checks::is_period_slug(tail)) return std::nullopt;

  RoundSession out;
  out.started = *started;
  std::string_view body = head;
  const auto tag_at = head.rfind('-');
  // The tag is optional: a name without one still parses, with `vault` left unset.
  if (tag_at != std::string_view::npos && is_vault_tag(head.substr(tag_at + 1))) {
    out.vault = std::string(head.substr(tag_at + 1));
    body = head.substr(0, tag_at);
  } else if (is_vault_tag(head)) {
    // The tag is all there is before the start time, so no cadence is left.
    return std::nullopt;
  }

  std::string_view base = body;
  // The first "--" separates the map from what precedes it, so a period belongs before the map. A
  // map part that is not a slug fails the whole name.
  if (const auto map_at = body.find("--"); map_at != std::string_view::npos) {
    const std::string_view map = body.substr(map_at + 2);
    if (!record_checks::is_slug(map)) return std::nullopt;
    out.map = std::string(map);
    base = body.substr(0, map_at);
  }

  std::string_view cadence = base;
  if (const auto dash = base.rfind('-'); dash != std::string_view::npos) {
    const std::string_view last_part = base.substr(dash + 1);
    const std::string_view front = base.substr(0, dash);
    bool done = false;
    if (const auto mid_at = front.rfind('-'); mid_at != std::string_view::npos) {
      // The last two parts are tried together before the last one alone. In the other order, a
      // period with a dash inside could lose its first half to the cadence.
      const std::string two_part =
          fmt::format("{}-{}", front.substr(mid_at + 1), last_part);
      if (record_checks::is_period_slug(two_part)) {
        cadence = front.substr(0, mid_at);
        out.period = two_part;
        done = true;
      }
    }
    if (!done && record_checks::is_period_slug(last_part)) {
      cadence = front;
      out.period = std::string(last_part);
    }
  }
  // Reached when the body starts with "--", for example.
  if (cadence.empty()) return std::nullopt;
  out.cadence = canonical_cadence(cadence);
  return out;
}

namespace {

// Growth-round, in any of its spellings (map-scan, "_" for "-").
bool is_growth_round(std::string_view cadence) {
  // Folds underscores but not letter case. "map-scan" needs no test here, because its callers pass
  // cadences that `parse_round_session` has already made canonical.
  std::string folded;
  for (char c : cadence) folded.push_back(c == '_' ? '-' : c);
  return folded == "growth-round";
}

}  // namespace

std::optional<std::string> cadence_of(std::string_view name) {
  auto round = parse_round_session(name);
  if (!round) return std::nullopt;
  return std::move(round->cadence);
}

// Empty both for a name that is not a round and for a round without a map.
std::optional<std::string> map_of(std::string_view name) {
  auto round = parse_round_session(name);
  if (!round) return std::nullopt;
  return std::move(round->map);
}

bool session_is_for_map(std::string_view name, const std::optional<std::string>& map) {
  const auto round = parse_round_session(name);
  // A name that is not a round's counts as a match when no map is asked for.
  if (!round) return !map;
  return round->map == map;
}

std::optional<GrowthRound> first_growth_round_session(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const auto round = parse_round_session(name);
    if (round && is_growth_round(round->cadence)) return GrowthRound{name, round->map};
  }
  return std::nullopt;
}

std::optional<std::string> describe_running_round(std::string_view name, RoundState state) {
  const auto round = parse_round_session(name);
  if (!round) return std::nullopt;
  // A map wins over a period when the name has both.
  std::string target;
  if (round->map)
    target = fmt::format("map `{}`", *round->map);
  else if (round->period)
    target = fmt::format("period {}", *round->period);
  else if (is_growth_round(round->cadence))
    target = "every map";
  else
    target = "no map or period";
  std::string started;
  const std::time_t t = static_cast<std::time_t>(round->started);
  std::tm local{};
  // The cast back catches a start time that does not fit `time_t`. If the time cannot be
  // converted, the line is still written with the date left blank.
  if (static_cast<std::int64_t>(t) == round->started && ::localtime_r(&t, &local)) {
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0) started = text;
  }
  return fmt::format("- {} · {} · started {}{} ({})", round->cadence, target, started,
                     state == RoundState::Finishing ? ", finishing" : "", name);
}

std::vector<std::string> our_session_names(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& line : lines) {
    if (line.size() < kPrefix.size() || !line.starts_with(kPrefix)) continue;
    // `insert` reports whether the line is new, so duplicates drop out and the first occurrences
    // keep their order.
    if (seen.insert(line).second) out.push_back(line);
  }
  return out;
}

}  // namespace qm::session_naming
