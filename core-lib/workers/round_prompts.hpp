#pragma once
// The instruction texts of the agent rounds: the frame that says who runs
// and where, each cadence's own pass, the monthly life entry, the standing
// sections (the app's tools, question attribution, the people of the span)
// and the whole instruction a round starts with. What the agent reads here
// decides what it does in the vault.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/round_records.hpp"
#include "decisions/round_cadence.hpp"
#include "workers/round_scheduler.hpp"

namespace qm::round_prompts {

/// The word the daemon's command line is started with.
inline constexpr std::string_view kDaemonProcessName = "quillmered";
/// This edition's name as the person reads it.
inline constexpr std::string_view kEditionName = "Quillmere";

struct PromptInputs {
  std::string now;  // local RFC 3339
  std::filesystem::path vault;
  std::string today;  // YYYY-MM-DD
  std::optional<round_records::EraRef> era;
};

/// "### The app's tools" and how to call them through the daemon's program.
std::string app_tools_text();
/// The tools text and the attribution paragraph for a cadence name.
std::string app_tools_section(std::string_view cadence_name);

/// "\n\n" and who the people of a span of months (first, last "YYYY-MM";
/// none for the whole archive) are to the person, from the vault's Notes and
/// Registry folders; empty when nobody in the span has a line.
std::string people_context_section(const std::filesystem::path& vault,
                                   const std::optional<std::pair<std::string, std::string>>& span);

/// The instruction of every cadence but the monthly one.
std::string cadence_prompt(round_cadence::Cadence cadence, const PromptInputs& inputs);
/// The monthly life entry: the month chosen by `period`, else the month
/// before today's.
std::string life_entry_prompt(const PromptInputs& inputs, const std::optional<std::string>& period);

/// The piece a round for one named thing gets: the map of a growth round,
/// the studio of a studio round, the workstream of a workstream round (with
/// its work-stream and week-ahead pieces); empty for other cadences.
std::string target_piece(round_cadence::Cadence cadence, const std::filesystem::path& vault,
                         std::string_view target, std::chrono::year_month_day today);

/// The instruction a round starts with at the local moment `moment`: the
/// cadence's text, the piece of its map, studio or workstream, the note, the
/// chosen period of a close and the sentence naming its arguments file.
std::string round_instruction(round_cadence::Cadence cadence, const round_scheduler::RoundRequest& request,
                              const round_scheduler::LocalMoment& moment);

/// The month before a YYYY-MM-DD day's month, and that month; empty texts
/// for a day that does not read.
std::pair<std::string, std::string> previous_and_current_month(std::string_view today);

}  // namespace qm::round_prompts
