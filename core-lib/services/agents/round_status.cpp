/*
 * Turns this vault's tmux sessions and its queued notes into one text for agents.
 * `current_round_status` gathers the data and `describe_rounds` words it from its arguments alone,
 * without asking tmux.
 */
#include "services/agents/round_status.hpp"

#include <fmt/format.h>

#include "integrations/note_queue.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/tmux.hpp"

namespace qm::round_status {

std::string describe_rounds(const std::vector<RunningSession>& sessions, const std::vector<QueuedNote>& notes) {
  std::vector<std::string> rounds;
  // A session without a description is skipped, so "No rounds are running" also appears when only
  // other sessions run.
  for (const auto& session : sessions)
    if (auto line = session_naming::describe_running_round(
            session.name, session.finishing ? session_naming::RoundState::Finishing : session_naming::RoundState::Running))
      rounds.push_back(std::move(*line));
  std::string text = rounds.empty() ? std::string("No rounds are running in this vault.")
                                    : fmt::format("Rounds running in this vault:\n{}", fmt::join(rounds, "\n"));
  if (!notes.empty()) {
    std::vector<std::string> queued;
    for (const auto& note : notes) queued.push_back(note_queue::describe_note(note));
    text += fmt::format("\n\nNotes waiting for a round:\n{}", fmt::join(queued, "\n"));
  }
  return text;
}

Result<std::string> current_round_status() {
  // A failed listing returns here as an error, so it cannot pass for a vault without rounds.
  const auto names = QM_TRY(tmux::this_vault_sessions());
  std::vector<RunningSession> sessions;
  for (const auto& name : names) sessions.push_back({name, tmux::session_finished(name)});
  return describe_rounds(sessions, note_queue::queued_notes());
}

}  // namespace qm::round_status
