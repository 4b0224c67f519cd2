#pragma once
// The application's own set-up steps (installing the agent, signing it in)
// run as sessions of the multiplexer, on the daemon's tmux server, under the
// names "quillmere-install" and "quillmere-signin". Names are checked before
// tmux sees them (the terminal session's rule), and targets are exact.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::step_sessions {

/// "quillmere-" and the step.
std::string step_session_name(std::string_view step);
/// Whether the session exists; tmux's failure to run is the error.
Result<bool> has_session(std::string_view name);

}  // namespace qm::step_sessions
