#pragma once
// The application's own set-up steps (installing the agent, signing it in)
// run as sessions of the multiplexer, on the daemon's tmux server, under the
// names "quillmere-install" and "quillmere-signin". Names are checked before
// tmux sees them, and targets are exact.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::step_sessions {

/// "quillmere-" and the step.
std::string step_session_name(std::string_view step);
/// Nothing, or "not a session name: \"...\"" for an empty name, one longer
/// than 199 characters, or one with a character other than an ASCII letter,
/// digit, "-", "." or "_".
Status check_session_name(std::string_view name);
/// Whether the session exists; tmux's failure to run is the error.
Result<bool> has_session(std::string_view name);
/// Ends the session; a session that is not there is no error.
Status kill_session(std::string_view name);

}  // namespace qm::step_sessions
