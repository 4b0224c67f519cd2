#pragma once
// What the Sessions screen says about the agent: whether the engine can run
// (from the daemon's prerequisite list and the agent's setup state), the rows
// of what runs, the set-up steps that run in the multiplexer, and the
// period-close runs that say they work while nothing does. The answers of
// the daemon come in as they were read (none when a question failed); these
// rules only decide.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "decisions/i18n.hpp"

namespace qm::sessions_overview {

/// The running-sessions list from GET /dreamer/sessions' reply (none when
/// the question failed): {"ok", "empty", "now", "rows"}; each row has
/// "title", "detail", "name", "spawned_at", "activity", "state" ("working",
/// "parked" or "signed_out"), "badge_key" and "why".
nlohmann::ordered_json running_sessions(const std::optional<nlohmann::ordered_json>& reply, std::int64_t now);

/// One element of GET /prerequisites' "tools"; a member that is no text is "".
struct Prerequisite {
  std::string id, label, status, install_hint;
};
/// The "tools" of the answer; none when the answer is none, not an object or
/// has no "tools" array.
std::optional<std::vector<Prerequisite>> read_prerequisites(const std::optional<nlohmann::ordered_json>& answer);

enum class EngineState { Missing, NotSignedIn, Unknown, Ready };
std::string_view state_name(EngineState state);
/// The first rule that fits: no list, unknown; a missing tool, missing; an
/// unknown tool or unreadable setup facts, unknown; not onboarded or no
/// OAuth account, not signed in; else ready.
EngineState engine_state(const std::optional<std::vector<Prerequisite>>& tools,
                         const std::optional<nlohmann::ordered_json>& setup_state);

/// The install line of the missing tools that have a hint: their hints,
/// trimmed, joined by "; "; none when no missing tool has one.
std::optional<std::string> install_line(const std::vector<Prerequisite>& tools);

/// The engine row of the overview, before the engine wording.
nlohmann::ordered_json engine_row(EngineState state, const std::vector<Prerequisite>& tools, bool codex,
                                  const std::string& sign_in_line, const i18n::Locale& locale);

/// The title key of a set-up step's session, or none.
std::optional<std::string_view> setup_step_title_key(std::string_view session_name);
/// The rows that are objects named as set-up steps, in order.
nlohmann::ordered_json setup_step_rows(const nlohmann::ordered_json& rows);

/// "just started", "4 min ago", "about an hour ago", "3 hours ago", "2 days ago".
std::string started_ago_text(std::optional<std::int64_t> started, std::int64_t now);

/// One period-close run as the overview reads it.
struct CloseRun {
  std::string period;
  std::optional<std::string> books, status;
  std::vector<std::pair<std::string, std::string>> interruptions;
};
std::vector<CloseRun> close_run_records(const nlohmann::ordered_json& runs);

/// The runs that say "running", greatest period first, as stalled rows.
/// `book_name` gives a book's display name, or none.
nlohmann::ordered_json stalled_rows(std::vector<CloseRun> runs,
                                    const std::function<std::optional<std::string>(const std::string&)>& book_name,
                                    const i18n::Locale& locale);

/// "running", "stopped", "nothing" or "cannot".
std::string_view what_runs(EngineState state, bool any_rows, bool any_stalled);

}  // namespace qm::sessions_overview
