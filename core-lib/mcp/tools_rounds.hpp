#pragma once
// The tools that plan and steer the dreamer's rounds: wake-ups booked, listed
// and cancelled in the vault's wakeups folder, and a round started or a note
// typed into one through the vault's daemon.

#include <expected>
#include <string>

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_core.hpp"

namespace qm::tools_rounds {

ToolOutcome schedule_round(const McpServer& server, ScheduleRoundParams params);
/// POST /dreamer/trigger: starts a round of a cadence, or hands its note to
/// the matching round that runs.
ToolOutcome trigger_dreamer(const McpServer& server, TriggerDreamerParams params);
/// What trigger_dreamer said when it was asked to start (or feed) a round:
/// whether it took the note, and its answer's texts joined by one space.
struct RoundStart {
  bool started = false;
  std::string said;
};
/// trigger_dreamer for a caller that wrote work down first; its protocol
/// error as it came.
std::expected<RoundStart, RpcError> start_round(const McpServer& server, TriggerDreamerParams params);
/// POST /dreamer/message: a note typed into the newest matching session.
ToolOutcome send_dreamer_message(const McpServer& server, SendDreamerMessageParams params);
/// The rounds running in this vault, and the notes the daemon holds for them.
ToolOutcome round_status(const McpServer& server, RoundStatusParams params);

}  // namespace qm::tools_rounds
