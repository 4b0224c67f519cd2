/*
 * Stores questions about a map as Markdown notes with front matter and reads the latest one back.
 * `ask_note` composes a note's path and text without writing it, and `latest_ask` picks a map's
 * last note by path and splits it into fields, question and answer. Both sides share one format:
 * `ask_field` undoes the quoting that `ask_note` applies, and `parse_timestamp` turns the stored
 * time back into Unix seconds. `short_date` stands apart and shortens a date for display. No state
 * is kept, and the caller passes in the notes and the current time.
 */
#include "decisions/revenue_map_ask.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"

namespace qm::revenue_map_ask {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A whole number with an optional sign, nothing else.
std::optional<std::int64_t> number(std::string_view text, bool minus_allowed) {
  // `std::from_chars` accepts a leading minus but no plus, so the plus is stripped by hand.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  } else if (text.starts_with('-') && !minus_allowed) {
    return std::nullopt;
  }
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Checking the end pointer rejects trailing text: "12a" parses as 12 but stops early, so it
  // yields none.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Looks only between the opening "---" and the next one, so a "key:" line in the body is never
// taken for a field. The key must start its line and be followed directly by a colon; the first
// match decides, even when its value is empty, which gives none.
std::optional<std::string> ask_field(std::string_view note, std::string_view key) {
  const auto all = card_frontmatter::lines(note);
  if (all.empty() || unicode::trim_white_space(all[0]) != "---") return std::nullopt;
  for (std::size_t i = 1; i < all.size(); ++i) {
    const std::string_view line = all[i];
    if (unicode::trim_white_space(line) == "---") return std::nullopt;
    if (!line.starts_with(key) || line.substr(key.size(), 1) != ":") continue;
    std::string_view value = unicode::trim_white_space(line.substr(key.size() + 1));
    if (value.empty()) return std::nullopt;
    std::string out(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      out.clear();
      const std::string_view inner = value.substr(1, value.size() - 2);
      for (std::size_t k = 0; k < inner.size(); ++k) {
        // Only \" is unescaped; any other backslash stays as it is, since `ask_note` escapes
        // nothing but quotes.
        if (inner[k] == '\\' && k + 1 < inner.size() && inner[k + 1] == '"') {
          out += '"';
          ++k;
        } else {
          out += inner[k];
        }
      }
      if (out.empty()) return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

// Gives Unix seconds, or none if the shape is wrong. The shortest accepted form has 20 characters,
// such as "2024-03-01T10:00:00Z".
std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const auto year = number(text.substr(0, 4), true);
  const auto month = number(text.substr(5, 2), true);
  const auto day = number(text.substr(8, 2), true);
  const auto hour = number(text.substr(11, 2), true);
  const auto minute = number(text.substr(14, 2), true);
  const auto second = number(text.substr(17, 2), true);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::string_view rest = text.substr(19);
  // Fractions of a second are dropped, not rounded.
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    while (!rest.empty() && ascii::is_digit(rest.front())) rest.remove_prefix(1);
  }
  std::int64_t offset = 0;
  if (rest != "Z") {
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || !ascii::is_digit(rest[1]) ||
        !ascii::is_digit(rest[2]) || rest[3] != ':' || !ascii::is_digit(rest[4]) ||
        !ascii::is_digit(rest[5]))
      return std::nullopt;
    // The offset is subtracted because local time runs ahead of UTC when it is positive:
    // 10:00:00+02:00 gives 7200 and becomes 08:00:00 UTC.
    offset = ((rest[1] - '0') * 10 + (rest[2] - '0')) * 3600 + ((rest[4] - '0') * 10 + (rest[5] - '0')) * 60;
    if (rest[0] == '-') offset = -offset;
  }
  return revenue_map::day_number(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

// Leaves out the year when `reference` starts with the same four characters: "2024-03-01" gives "1
// Mar" against "2024-05-10" but "1 Mar 2024" against "2025-01-02". Text that is not such a date
// comes back unchanged, and anything after the tenth character is ignored.
std::string short_date(std::string_view date, std::string_view reference) {
  if (date.size() < 10 || date[4] != '-' || date[7] != '-') return std::string(date);
  const auto year = number(date.substr(0, 4), true);
  const auto month = number(date.substr(5, 2), false);
  const auto day = number(date.substr(8, 2), false);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::string(date);
  const std::string_view name = kMonths[static_cast<std::size_t>(*month - 1)];
  if (reference.size() >= 4 && reference.substr(0, 4) == date.substr(0, 4)) return fmt::format("{} {}", *day, name);
  return fmt::format("{} {} {}", *day, name, date.substr(0, 4));
}

std::optional<MapAsk> latest_ask(const revenue_map::VaultFiles& files, std::string_view slug) {
  const std::string prefix = fmt::format("{}/", fmt::format("{}/maps/{}/asks", "Notes/leadloom", slug));
  const std::pair<const std::string, std::string>* latest = nullptr;
  for (const auto& entry : files) {
    // Only notes directly in the asks folder count; a further "/" after the prefix means a
    // subfolder. Taking the last match as the latest relies on file names that sort by time.
    const std::string& path = entry.first;
    if (path.starts_with(prefix) && path.ends_with(".md") && path.find('/', prefix.size()) == std::string::npos)
      latest = &entry;  // the input is in byte order: the last one stands
  }
  if (!latest) return std::nullopt;
  const std::string& note = latest->second;
  MapAsk ask;
  ask.path = latest->first;
  if (const auto asked = ask_field(note, "asked_at")) ask.asked_at = parse_timestamp(*asked);
  auto all = card_frontmatter::lines(note);
  // Stays 0 when the front matter is missing or never closed, so the whole note is then read as
  // the question.
  std::size_t first = 0;
  if (!all.empty() && unicode::trim_white_space(all[0]) == "---")
    for (std::size_t i = 1; i < all.size(); ++i)
      if (unicode::trim_white_space(all[i]) == "---") {
        first = i + 1;
        break;
      }
  std::string question;
  for (std::size_t i = first; i < all.size(); ++i) {
    // The question ends at the answer heading; the answer itself comes from the front matter.
    if (all[i].starts_with("## Answer")) break;
    if (i > first) question += '\n';
    question.append(all[i]);
  }
  ask.question = std::string(unicode::trim_white_space(question));
  ask.done = ask_field(note, "status") == "done";
  ask.answer = ask_field(note, "answer");
  ask.has_card = ask_field(note, "card").has_value();
  return ask;
}

std::optional<AskNote> ask_note(std::string_view slug, std::string_view words,
                                const std::optional<std::string>& about, std::int64_t now) {
  const std::string_view said = unicode::trim_white_space(words);
  if (said.empty()) return std::nullopt;
  const auto instant = utc_time::Instant(std::chrono::seconds(now));
  std::string text = fmt::format("---\nasked_at: {}\n", utc_time::rfc3339_from_unix(now, utc_time::Suffix::Z));
  if (about) {
    std::string quoted;
    for (const char c : *about) {
      // Escaping inner quotes lets `ask_field` restore them: say "hi" is stored as "say \"hi\"".
      if (c == '"') quoted += '\\';
      quoted += c;
    }
    text += fmt::format("about: \"{}\"\n", quoted);
  }
  text += fmt::format("status: open\n---\n\n{}\n", said);
  return AskNote{fmt::format("Notes/leadloom/maps/{}/asks/{}.md", slug, utc_time::compact_stamp(instant)),
                 std::move(text)};
}

}  // namespace qm::revenue_map_ask
