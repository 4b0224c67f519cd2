#pragma once
// The rounds status that agents ask for (the MCP tool `round_status`): the
// rounds running in this vault, each with its cadence, the map or period it
// works and when it started, and the notes waiting for a round.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "records/note_queue.hpp"

namespace qm::round_status {

/// A running session as the status shows it.
struct RunningSession {
  std::string name;
  bool finishing = false;
};

/// The status text of the given sessions and queued notes. Sessions that are
/// not rounds (the person's own, troubleshooting) are left out.
std::string describe_rounds(const std::vector<RunningSession>& sessions, const std::vector<QueuedNote>& notes);

/// The status text of this vault now (blocking: it lists tmux's sessions).
/// Errors: the session listing's.
Result<std::string> current_round_status();

}  // namespace qm::round_status
