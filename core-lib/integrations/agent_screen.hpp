#pragma once
// What the agents' screens say: tests over a captured pane (Claude Code's and
// Codex's own phrases, glyphs and prompts), and the readers of their usage
// limit notices and narration lines. Pure functions; they never fail, and
// they look only at a bounded tail of the screen where the phrase shows at
// the bottom.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::agent_screen {

bool claude_is_working(std::string_view screen);
bool codex_is_working(std::string_view screen);
bool claude_prompt_ready(std::string_view screen);
/// Codex's input box ("› ") shows and no question of its own stands before it.
bool codex_prompt_ready(std::string_view screen);
bool claude_dismissable_prompt(std::string_view screen);
bool codex_rate_limit_prompt(std::string_view screen);
bool claude_prompt_wants_enter(std::string_view screen);
bool claude_signed_out(std::string_view screen);
bool claude_theme_picker(std::string_view screen);
bool claude_folder_trust(std::string_view screen);
bool codex_folder_trust(std::string_view screen);
bool codex_signed_out(std::string_view screen);

/// The settings file that Claude Code's "Settings Error" screen names.
std::optional<std::string> settings_error_file(std::string_view screen);

/// A usage-limit notice read off a screen.
struct UsageLimitNotice {
  std::string notice;
  /// When the limit lifts (Unix seconds), with the local offset from UTC
  /// it was read in.
  std::optional<std::int64_t> resets_at;
  int resets_offset_seconds = 0;
  friend bool operator==(const UsageLimitNotice&, const UsageLimitNotice&) = default;
};

/// Claude Code's notice: a line of the last 40 that says "hit your" or
/// "reached your", "limit" and "reset".
std::optional<UsageLimitNotice> claude_usage_limit(std::string_view screen, std::int64_t now);
/// Codex's notice: "hit your usage limit" or "usage limit reached".
std::optional<UsageLimitNotice> codex_usage_limit(std::string_view screen, std::int64_t now);

/// The next local moment named by a clock time ending in am/pm after the
/// word "reset(s)": today when it is still to come, else tomorrow.
struct LocalMoment {
  std::int64_t unix_seconds = 0;
  int offset_seconds = 0;
};
std::optional<LocalMoment> parse_reset_time(std::string_view text, std::int64_t now);

/// The moment as RFC 3339 text with its local offset.
std::string moment_text(std::int64_t unix_seconds, int offset_seconds);
/// The moment as RFC 3339 text in the machine's local zone, with its offset.
std::string local_moment_text(std::int64_t unix_seconds);

/// The latest narration line ("⏺ " or "• ") that is not a tool call.
std::optional<std::string> latest_activity(std::string_view screen);

}  // namespace qm::agent_screen
