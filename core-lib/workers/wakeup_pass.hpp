#pragma once
// Wake-ups come due: every loop tick starts the round of each wake-up whose
// time has come (not while its map is paused or the same round runs) with
// the words it was booked with, then moves a repeating wake-up to its next
// time or removes a once one. A wake-up whose round would not start, or
// whose firing could not be recorded, is left alone for 900 s.

#include <filesystem>
#include <string>

#include "records/wakeup.hpp"
#include "services/agents/wakeups.hpp"
#include "utils/app_events.hpp"

namespace qm::wakeup_pass {

/// What a woken round is told first: who booked it for when, how to stop a
/// repeating one, and its words.
std::string wakeup_instruction(const Wakeup& wakeup);

/// One run over the wake-ups due at the local time `now`.
void pass(const std::filesystem::path& vault, const std::string& agent_command, EventEmitter& events,
          wakeups::LocalTime now);

}  // namespace qm::wakeup_pass
