#pragma once
// What the agent-session routes do: the picture of this vault's agent
// sessions (names, rounds, limits, holds, queued notes, menus waiting for an
// answer, what each agent says it is doing), one pane's text, the person's
// own session, ending a session and a run's end signal. Only this vault's
// session names are acted on.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/daemon_state.hpp"

namespace qm::agent_sessions {

/// GET /dreamer/sessions (blocking).
nlohmann::json list_sessions();
/// GET /dreamer/sessions/pane (blocking).
nlohmann::json session_pane(const std::string& name);
/// POST /dreamer/sessions/start (blocking).
nlohmann::json start_own_session(const std::shared_ptr<DaemonState>& state, const std::optional<std::string>& note);
/// POST /dreamer/sessions/kill (blocking).
nlohmann::json kill_session(const std::shared_ptr<DaemonState>& state, const std::string& name);
/// Ends every running round of exactly this map (not the rounds over all
/// maps); the names of the sessions that ended. A failed listing ends none.
std::vector<std::string> stop_map_sessions(std::string_view map);
/// POST /dreamer/complete, with the body's "session" when it is a text.
nlohmann::json complete(const std::optional<std::string>& session);

/// The entries GET /dreamer/sessions lists for one session: what its name
/// says ("session", "cadence", "period", "map", "spawned_at") and how it is
/// getting on ("session", "now", "moved_at", "transcript", "recent").
nlohmann::json parsed_entry(const std::string& name);
nlohmann::json progress_entry(const std::string& name);

/// The question a choice menu answers, from the pane's lines; none when the
/// pane has no cursor line, or nothing above its numbered options.
std::optional<std::string> menu_question(std::string_view pane);

/// Stamps `run_ended_at` on the cards whose answers the run had taken;
/// answers how many.
std::size_t mark_run_ended(const std::filesystem::path& registry, std::string_view run, std::string_view now);

}  // namespace qm::agent_sessions
