#pragma once
// The revenue maps' keep-alive: no map sits idle with nothing for the person.
// A map with no open card, no running or held round, no step its rounds
// promised and no booked growth-round wake-up gets, when a round of it ran
// in the last 12 hours, its next round booked for 07:00; otherwise a growth
// round at once (one map a run, not while two map rounds or one of ours
// run). What the pass saw is kept in map-keepalive.json.
//
// A pass of the revenue-map editions' loop; the life archive runs none.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "decisions/product_editions.hpp"
#include "services/agents/wakeups.hpp"
#include "utils/app_events.hpp"

namespace qm::map_keepalive_pass {

/// Open question cards filed under each map (`books`, not a studio's).
std::map<std::string, std::uint64_t> open_cards_by_map(const std::filesystem::path& vault);

/// One run of the pass at the local time `now`.
void pass(product_editions::Edition edition, const std::filesystem::path& vault, const std::string& agent_command,
          EventEmitter& events, wakeups::LocalTime now);

/// Forgets the failed start and the last map note.
void reset_for_tests();

}  // namespace qm::map_keepalive_pass
