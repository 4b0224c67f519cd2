#pragma once
// The dreamer loop's growth-round pass, run on every tick: in a revenue-map
// vault it first makes the built-in Strategy studio once there is a map;
// then the wake-ups that came due start their rounds; then, in the editions
// that keep revenue maps, each map whose rounds promised a step of their
// own (`next_step_by: agent`) that has come due gets one growth round with
// those steps, and promised-steps.json remembers which steps woke a round
// so that each (file, due) pair wakes its map once.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"
#include "decisions/revenue_map.hpp"
#include "services/agents/wakeups.hpp"
#include "utils/app_events.hpp"

namespace qm::growth_round_pass {

/// What a round woken for its map's promised steps is told: the steps due,
/// each with its title, due date, step and file.
std::string promised_steps_instruction(const std::vector<revenue_map::AgentStep>& steps);

/// A step's key: its file, "|" and its due text as the map gives them.
std::string step_key(const revenue_map::AgentStep& step);
/// "promised-steps.json" in the wakeups folder.
std::filesystem::path promised_steps_path(const std::filesystem::path& vault);
/// The keys of the steps that woke a round; empty when the file is missing
/// or does not read as an array of texts.
std::set<std::string> load_promised_steps(const std::filesystem::path& vault);
/// Writes the keys as one compact JSON array in byte order, replacing the
/// file whole.
Status save_promised_steps(const std::filesystem::path& vault, const std::set<std::string>& keys);

/// The promised-steps steps alone, for the local date `today` ("%Y-%m-%d").
void promised_steps(const std::filesystem::path& vault, const std::string& agent_command, EventEmitter& events,
                    const std::string& today);

/// One run of the pass at the local time `now` for the loop's edition.
void pass(product_editions::Edition edition, const std::filesystem::path& vault, const std::string& agent_command,
          EventEmitter& events, wakeups::LocalTime now);

}  // namespace qm::growth_round_pass
