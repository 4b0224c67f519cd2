/*
 * Builds set-up session names and asks tmux whether one exists, leaving name check and server
 * choice to terminal_session.
 */
#include "terminal/step_sessions.hpp"

#include <fmt/format.h>

#include "terminal/terminal_session.hpp"

namespace qm::step_sessions {

std::string step_session_name(std::string_view step) { return fmt::format("quillmere-{}", step); }

Result<bool> has_session(std::string_view name) {
  QM_TRY(terminal_session::check_session_name(name));
  // "=" demands the exact name, not a prefix.
  auto out = QM_TRY(terminal_session::run_multiplexer({"has-session", "-t", fmt::format("={}", name)}));
  return out.status.success();
}

}  // namespace qm::step_sessions
