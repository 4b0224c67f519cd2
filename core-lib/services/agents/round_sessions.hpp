#pragma once
// The running rounds of this vault as the round routes, the round start, the
// scheduler and the questions watcher see them: the name prefixes of a
// cadence's sessions, the newest live session of a list, the live round of a
// cadence and target, and one status line per round.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::round_sessions {

/// "qm-dreamer-<cadence>-", and for a growth round also the map-scan spelling.
std::vector<std::string> session_names_for_cadence(std::string_view cadence);

/// This vault's running sessions, in the multiplexer's order.
Result<std::vector<std::string>> running_vault_sessions();

/// The newest of a list: a round name is newer than any other name; two
/// round names compare by start time, then as byte strings; on a tie the
/// later in the list wins. None for an empty list.
std::optional<std::string> newest_session(const std::vector<std::string>& names);

/// The newest of the candidates that have not finished.
std::optional<std::string> pick_live_session(const std::vector<std::string>& candidates);

/// The sessions that belong to a studio or workstream (`target`); with a
/// target nobody carries, the sessions that carry none.
std::vector<std::string> sessions_for_target(const std::vector<std::string>& sessions,
                                             const std::optional<std::string>& target);

/// The running round of a cadence (hyphen and underscore spellings alike)
/// with the same map (both absent or equal) and, when both name one, the
/// same period; none when there is none or the listing fails.
std::optional<std::string> running_round_session(std::string_view cadence, const std::optional<std::string>& period,
                                                 const std::optional<std::string>& map);

/// Whether a round of the cadence is alive among the running sessions: one
/// whose name begins with a prefix of the cadence and has not finished.
bool cadence_round_running(const std::vector<std::string>& running, std::string_view cadence);

/// The configured engine's command-line tool (codex or claude), or none.
std::optional<std::string> engine_cli();

/// Unix seconds now.
std::int64_t unix_now();

/// One line of the rounds status for a running session: "- {cadence} ·
/// {target} · started {local time}{, finishing} ({name})"; none for a name
/// that is no round's.
std::optional<std::string> round_line(std::string_view session);

}  // namespace qm::round_sessions
