/*
 * Recognises what an agent program shows by matching phrases and glyphs in a captured terminal
 * screen, keeping no state between calls. Tests for passing states read only the bottom 20 or 40
 * drawn lines, so that older output further up does not count, while sign-in and trust tests
 * search the whole capture. The usage-limit functions pick out the notice and let
 * `parse_reset_time` turn its clock time into a moment after `now`. Phrases compared with lowered
 * text must themselves be written in lower case.
 */
#include "integrations/agent_screen.hpp"

#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "integrations/tmux.hpp"
#include "decisions/pane_text.hpp"

namespace qm::agent_screen {
namespace {

using tmux::screen_lines;

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// The screen's lines without the blank rows below the last text: a capture
// holds the pane's full height, and an agent drawn at the top leaves the rest
// of it empty.
std::vector<std::string_view> drawn_lines(std::string_view screen) {
  auto lines = screen_lines(screen);
  while (!lines.empty() && unicode::trim_white_space(lines.back()).empty()) lines.pop_back();
  return lines;
}

// The last `count` lines, bottom first.
std::vector<std::string_view> tail_upwards(std::string_view screen, std::size_t count) {
  auto lines = drawn_lines(screen);
  std::vector<std::string_view> out;
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < count; ++it) out.push_back(*it);
  return out;
}

// The last `count` lines joined with line feeds, top first.
std::string tail_text(std::string_view screen, std::size_t count) {
  auto lines = drawn_lines(screen);
  // With 50 drawn lines and a count of 40 this starts at index 10. The comparison comes first
  // because the unsigned subtraction would wrap on a shorter screen.
  const std::size_t from = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// Returns the whole UTF-8 sequence, not one byte, so that it can be compared with glyphs such as
// "✻".
std::string_view first_char(std::string_view text) {
  if (text.empty()) return {};
  return text.substr(0, unicode::utf8_sequence_length(text, 0));
}

// A byte of a word: ASCII letters and digits, "_", and any byte of a
// letter of another script.
bool is_word_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
         b >= 0x80;
}

// Accepts decimal digits with one optional "+" in front; empty text, other characters or a value
// above 32 bits give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so that the 64-bit value cannot overflow however long the text is.
    if (v > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::string strip_trailing(std::string_view word, std::string_view chars) {
  while (!word.empty() && chars.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return std::string(word);
}

}  // namespace

bool claude_is_working(std::string_view screen) {
  // The lines below are views into this string, so it has to stay a named local while they are in
  // use.
  const std::string clean = pane_text::strip_ansi(screen);
  for (auto line : tail_upwards(clean, 20)) {
    const auto rest = unicode::trim_white_space_start(line);
    const auto glyph = first_char(rest);
    const bool spinner = glyph == "✢" || glyph == "✳" || glyph == "✶" || glyph == "✻" ||
                         glyph == "✽" || glyph == "·" || glyph == "*";
    if (!spinner) continue;
    // The glyph alone is not enough, as "*" and "·" also begin ordinary list items. A status line
    // such as "✻ Thinking… (12s · esc to interrupt)" has the ellipsis, the bracket and a running
    // time or the interrupt hint.
    if (contains(rest, "…") && contains(rest, " (") &&
        (contains(rest, "s ·") || contains(rest, "s)") || contains(rest, "esc to interrupt")))
      return true;
  }
  return false;
}

// The bullet also starts ordinary Codex messages, so the interrupt hint must be on the same line.
bool codex_is_working(std::string_view screen) {
  for (auto line : tail_upwards(screen, 20)) {
    const auto rest = unicode::trim_white_space_start(line);
    if (rest.starts_with("•") && contains(rest, "esc to interrupt")) return true;
  }
  return false;
}

// Looks for the input marker from the bottom up; text already typed after it still counts as
// ready.
bool claude_prompt_ready(std::string_view screen) {
  const std::string clean = pane_text::strip_ansi(screen);
  // These screens can show the same marker, so they are ruled out first; otherwise a message could
  // be typed into a question.
  if (claude_dismissable_prompt(clean) || claude_theme_picker(clean) || claude_signed_out(clean))
    return false;
  const auto lines = tail_upwards(clean, 20);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto rest = unicode::trim_white_space_start(lines[i]);
    if (!rest.starts_with("❯")) continue;
    const auto after = unicode::trim_white_space_start(rest.substr(std::string_view("❯").size()));
    if (after.empty()) return true;
    // A digit after the marker is taken as a selected menu option, as in "❯ 1. Yes", and not as
    // the input box.
    if (after.front() >= '0' && after.front() <= '9') {
      if (i == 19) return false;
      continue;
    }
    return true;
  }
  return false;
}

bool codex_prompt_ready(std::string_view screen) {
  const std::string clean = pane_text::strip_ansi(screen);
  // Questions and sign-in screens are excluded before the marker is looked for, as it alone does
  // not tell them from the input box.
  if (codex_folder_trust(clean) || codex_signed_out(clean) || codex_rate_limit_prompt(clean)) return false;
  for (auto line : tail_upwards(clean, 20))
    if (unicode::trim_white_space_start(line).starts_with("›")) return true;
  return false;
}

bool claude_dismissable_prompt(std::string_view screen) {
  const std::string tail = tail_text(screen, 40);
  for (std::string_view phrase : {"Teach auto mode about your environment", "/auto-mode-setup",
                                  "How is Claude doing this session",
                                  "Claude wants to use your browser", "auto-mode-classifier-billing"})
    if (contains(tail, phrase)) return true;
  return false;
}

// Both phrases are required, so a mere mention of rate limits in the agent's output does not
// match.
bool codex_rate_limit_prompt(std::string_view screen) {
  const std::string tail = unicode::to_lower(tail_text(screen, 40));
  return contains(tail, "approaching rate limits") && contains(tail, "keep current model");
}

// This is a narrower case of `claude_dismissable_prompt`, which matches the same billing phrase:
// whenever this holds, that one holds too.
bool claude_prompt_wants_enter(std::string_view screen) {
  const std::string tail = tail_text(screen, 40);
  return contains(tail, "auto-mode-classifier-billing") && contains(tail, "Enter to continue");
}

bool claude_signed_out(std::string_view screen) {
  // Lowering the screen makes the match independent of case. The full capture is searched, so a
  // phrase still visible far above the prompt counts as well.
  const std::string text = unicode::to_lower(screen);
  for (std::string_view phrase :
       {"select login method", "please run /login", "not logged in", "invalid api key",
        "not authenticated", "authentication_error", "oauth token has expired",
        "oauth token revoked", "token has been revoked", "login interrupted",
        "oauth session expired"})
    if (contains(text, phrase)) return true;
  return false;
}

bool claude_theme_picker(std::string_view screen) {
  const std::string text = unicode::to_lower(screen);
  return contains(text, "choose the text style") || contains(text, "run /theme");
}

// The three wordings are alternatives and are matched with their exact case.
bool claude_folder_trust(std::string_view screen) {
  return contains(screen, "Do you trust the files in this folder") ||
         contains(screen, "Is this a project you created or one you trust") ||
         contains(screen, "trust this folder");
}

bool codex_folder_trust(std::string_view screen) {
  const std::string text = unicode::to_lower(screen);
  return contains(text, "trust this folder?") && contains(text, "trust and continue");
}

// The 401 status counts only together with the API host, since an agent's own work may print the
// same status for another server.
bool codex_signed_out(std::string_view screen) {
  const std::string text = unicode::to_lower(screen);
  return contains(text, "sign in with chatgpt to use codex") ||
         (contains(text, "401 unauthorized") && contains(text, "api.openai.com")) ||
         contains(text, "auth error code: invalid_api_key") ||
         contains(text, "refresh_token_invalidated") ||
         contains(text, "workspace routing discovery unauthorized");
}

// Returns the path of the settings file that the agent's error screen names. The heading, the
// choice to exit and the path must all be there, so that ordinary output containing the heading
// alone is not taken for the error.
std::optional<std::string> settings_error_file(std::string_view screen) {
  const std::string clean = pane_text::strip_ansi(screen);
  const auto lines = screen_lines(clean);
  std::optional<std::size_t> heading;
  // Searching from the end finds the most recent heading; the `i-- > 0` form stops at index 0
  // without wrapping and does nothing on an empty screen.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (unicode::trim_white_space(lines[i]) == "Settings Error") {
      heading = i;
      break;
    }
  }
  if (!heading) return std::nullopt;
  bool has_choice = false;
  for (std::size_t i = *heading + 1; i < lines.size(); ++i)
    if (contains(lines[i], "Exit and fix manually")) has_choice = true;
  if (!has_choice) return std::nullopt;
  // The first line with text below the heading decides: it must be an absolute path, Unix or
  // Windows style, to a .json file, otherwise there is no result.
  for (std::size_t i = *heading + 1; i < lines.size(); ++i) {
    const auto t = unicode::trim_white_space(lines[i]);
    if (t.empty()) continue;
    if (t.ends_with(".json") && (t.starts_with("/") || contains(t, ":\\"))) return std::string(t);
    return std::nullopt;
  }
  return std::nullopt;
}

// Shifting the time by the offset and then splitting it as UTC gives the wall clock at that
// offset. Zero seconds with an offset of 3600 gives 1970-01-01T01:00:00+01:00.
std::string moment_text(std::int64_t unix_seconds, int offset_seconds) {
  const std::time_t local = static_cast<std::time_t>(unix_seconds + offset_seconds);
  std::tm tm{};
  ::gmtime_r(&local, &tm);
  // The sign is printed separately, because division of a negative offset would put a minus into
  // both parts: -12600 becomes 12600 and prints as -03:30.
  const int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     offset_seconds < 0 ? '-' : '+', off / 3600, (off % 3600) / 60);
}

// The offset is taken for this very moment, so a time in summer gets the summer offset even when
// asked in winter.
std::string local_moment_text(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return moment_text(unix_seconds, static_cast<int>(tm.tm_gmtoff));
}

// Finds the first "reset" in the text, then a clock time ending in am or pm after it, and returns
// its next occurrence in the local time zone. Without a readable time the result is empty.
std::optional<LocalMoment> parse_reset_time(std::string_view text, std::int64_t now) {
  const std::string low = unicode::to_lower(text);
  const auto at = low.find("reset");
  if (at == std::string::npos) return std::nullopt;
  auto words = unicode::split_white_space(std::string_view(low).substr(at));
  if (words.empty()) return std::nullopt;
  std::optional<std::string_view> clock;
  // Starts at 1 because word 0 is the one that holds "reset".
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].size() >= 2 && (words[i].ends_with("am") || words[i].ends_with("pm"))) {
      clock = words[i];
      break;
    }
  }
  if (!clock) return std::nullopt;
  const bool pm = clock->ends_with("pm");
  const std::string_view digits = clock->substr(0, clock->size() - 2);
  const auto colon = digits.find(':');
  // Without a colon `substr` takes all the digits, and the minute stays 0: "3pm" is 15:00.
  const auto hour = parse_u32(digits.substr(0, colon));
  std::optional<std::uint32_t> minute = 0;
  if (colon != std::string_view::npos) {
    std::string_view m = digits.substr(colon + 1);
    m = m.substr(0, m.find(':'));
    minute = parse_u32(m);
  }
  if (!hour || !minute || *minute > 59) return std::nullopt;
  // The remainder handles twelve o'clock: 12am gives 0, 12pm gives 0 + 12 = 12, and 3pm gives 15.
  const int h = static_cast<int>(*hour % 12) + (pm ? 12 : 0);

  const std::time_t now_t = static_cast<std::time_t>(now);
  std::tm today{};
  ::localtime_r(&now_t, &today);
  // Tries today, then tomorrow: at 16:00 "resets 3pm" means 15:00 tomorrow, and a time equal to
  // `now` also moves on a day. `mktime` carries a day past the end of the month into the next one.
  for (int day_shift = 0; day_shift < 2; ++day_shift) {
    std::tm candidate = today;
    candidate.tm_mday += day_shift;
    candidate.tm_hour = h;
    candidate.tm_min = static_cast<int>(*minute);
    candidate.tm_sec = 0;
    // A negative value makes `mktime` work out whether summer time applies, since the flag copied
    // from today may be wrong for tomorrow.
    candidate.tm_isdst = -1;
    std::tm wanted = candidate;
    const std::time_t t = ::mktime(&candidate);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    if (day_shift == 0 && t <= now_t) continue;
    // A moment the local clock skips comes back normalised to another hour.
    if (candidate.tm_hour != wanted.tm_hour || candidate.tm_min != wanted.tm_min) return std::nullopt;
    return LocalMoment{static_cast<std::int64_t>(t), static_cast<int>(candidate.tm_gmtoff)};
  }
  return std::nullopt;
}

// Reads upwards, so the lowest matching line wins. One line must hold the whole notice, including
// the word "reset"; if its time cannot be read, the notice is still returned without a moment.
std::optional<UsageLimitNotice> claude_usage_limit(std::string_view screen, std::int64_t now) {
  for (auto line : tail_upwards(screen, 40)) {
    const std::string low = unicode::to_lower(line);
    if ((contains(low, "hit your") || contains(low, "reached your")) && contains(low, "limit") &&
        contains(low, "reset")) {
      UsageLimitNotice out{std::string(unicode::trim_white_space(line)), std::nullopt, 0};
      if (auto moment = parse_reset_time(out.notice, now)) {
        out.resets_at = moment->unix_seconds;
        out.resets_offset_seconds = moment->offset_seconds;
      }
      return out;
    }
  }
  return std::nullopt;
}

// The notice may wrap over several lines, so this works with indexes from the bottom up and then
// gathers text downwards from the line that matched.
std::optional<UsageLimitNotice> codex_usage_limit(std::string_view screen, std::int64_t now) {
  const auto lines = drawn_lines(screen);
  const std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
  for (std::size_t i = lines.size(); i-- > from;) {
    const std::string low = unicode::to_lower(lines[i]);
    // Lines that mention Claude are passed over, so that a notice about the other agent is not
    // taken for a Codex limit.
    if (!(contains(low, "hit your usage limit") || contains(low, "usage limit reached")) ||
        contains(low, "claude"))
      continue;
    std::vector<std::string> kept;
    // Joins at most four lines and stops at a blank line or at the input marker, which are not
    // part of the notice.
    for (std::size_t j = i; j < lines.size() && j < i + 4; ++j) {
      const auto t = unicode::trim_white_space(lines[j]);
      if (t.empty() || t.starts_with("›")) break;
      kept.emplace_back(t);
    }
    UsageLimitNotice out{fmt::format("{}", fmt::join(kept, " ")), std::nullopt, 0};
    const std::string low_notice = unicode::to_lower(out.notice);
    const auto at = low_notice.find("try again at");
    if (at != std::string::npos) {
      // The 12 skips "try again at" itself. The next word must start with a digit and hold a
      // colon, so a date there yields no reset time.
      auto words = unicode::split_white_space(std::string_view(low_notice).substr(at + 12));
      if (!words.empty() && words[0].find(':') != std::string_view::npos && words[0][0] >= '0' &&
          words[0][0] <= '9') {
        std::string word = strip_trailing(words[0], ".,");
        std::optional<std::string> phrase;
        if (word.size() >= 2 && (word.ends_with("am") || word.ends_with("pm"))) {
          // The time is rephrased for `parse_reset_time`, which needs the word "reset" and an
          // attached am or pm: "try again at 3:05 PM." becomes "resets 3:05pm".
          phrase = "resets " + word;
        } else if (words.size() > 1) {
          const std::string meridiem = strip_trailing(words[1], ".,");
          if (meridiem == "am" || meridiem == "pm") phrase = "resets " + word + meridiem;
        }
        if (phrase) {
          if (auto moment = parse_reset_time(*phrase, now)) {
            out.resets_at = moment->unix_seconds;
            out.resets_offset_seconds = moment->offset_seconds;
          }
        }
      }
    }
    return out;
  }
  return std::nullopt;
}

// Returns a short version of the agent's latest message. It goes through the bulleted lines from
// the bottom up, skipping empty ones, progress lines and tool calls until one is left.
std::optional<std::string> latest_activity(std::string_view screen) {
  const std::string clean = pane_text::strip_ansi(screen);
  const auto lines = screen_lines(clean);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto rest = unicode::trim_white_space_start(*it);
    std::string_view candidate;
    if (rest.starts_with("⏺ "))
      candidate = rest.substr(std::string_view("⏺ ").size());
    else if (rest.starts_with("• "))
      candidate = rest.substr(std::string_view("• ").size());
    else
      continue;
    candidate = unicode::trim_white_space(candidate);
    if (candidate.empty() || candidate.starts_with("Running") || contains(candidate, "esc to interrupt"))
      continue;
    // A tool call: a word directly followed by "(".
    std::size_t k = 0;
    while (k < candidate.size() && is_word_byte(candidate[k]))
      ++k;
    // "Bash(ls)" is skipped as a call, while "Done (2 files)" stays because a blank follows the
    // word.
    if (k > 0 && k < candidate.size() && candidate[k] == '(') continue;
    std::string_view cut = candidate;
    // Keeps the first sentence with its full stop. The blank in the search text keeps names such
    // as "notes.md" whole.
    if (auto stop = cut.find(". "); stop != std::string_view::npos) cut = cut.substr(0, stop + 1);
    std::size_t end = 0;
    // Counts up to 120 characters by whole UTF-8 sequences, so that the cut never falls inside
    // one; the `min` below covers a sequence cut short at the end.
    for (int n = 0; n < 120 && end < cut.size(); ++n) end += unicode::utf8_sequence_length(cut, end);
    std::string out(cut.substr(0, std::min(end, cut.size())));
    while (!out.empty() && out.back() == ':') out.pop_back();
    return out;
  }
  return std::nullopt;
}

}  // namespace qm::agent_screen
