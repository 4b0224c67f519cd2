#pragma once
// When each revenue map's next growth round comes and why: the earliest
// "growth-round" wake-up of the map (or of every map), or the map's next
// step that the agent owns, placed at 07:00 local time on its due date,
// whichever comes first (a wake-up at the same moment wins).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "decisions/revenue_map.hpp"
#include "records/wakeup.hpp"

namespace qm::map_keepalive {

inline constexpr std::string_view kGrowthCadence = "growth-round";

/// The map's next step owned by the agent, as the map rules give it.
struct PlanStep {
  std::string text;
  std::string due;  // "%Y-%m-%d"
};

/// Among the wake-ups of the cadence whose map is the slug or unset, the
/// earliest (the first of equal ones); none when none applies.
std::optional<Wakeup> next_wakeup(const std::vector<Wakeup>& wakeups, std::string_view cadence,
                                  std::string_view map_slug);

/// {"auto", "name", "next_round", "paused", "paused_at", "slug"}: the map's
/// entry for the listing; `step` is its next agent step (none while the map
/// does not load).
nlohmann::json map_entry(std::string_view map_slug, std::string_view map_md, const std::optional<PlanStep>& step,
                         const std::vector<Wakeup>& wakeups);

/// The map's next agent step due after today, read from the vault's map
/// files; none while the map does not load.
std::optional<PlanStep> plan_step(const revenue_map::VaultFiles& files, std::string_view map_slug,
                                  std::string_view today);

/// The entry with the plan step read from the vault's map files.
nlohmann::json map_entry(std::string_view map_slug, std::string_view map_md, const revenue_map::VaultFiles& files,
                         std::string_view today, const std::vector<Wakeup>& wakeups);

/// The keep-alive record ("map-keepalive.json" in the vault's hidden app
/// folder): for each map slug, the local wall-clock time (seconds from 1970
/// as if local time were UTC) a round of the map was last seen running.
using KeepaliveRecord = std::map<std::string, std::int64_t>;
/// The record; empty when the file is missing, unreadable or not such an
/// object (an entry whose value is no whole number is left out).
KeepaliveRecord load_record(const std::filesystem::path& vault);
/// Writes the record compact, keys in byte order, replacing the file whole.
Status save_record(const std::filesystem::path& vault, const KeepaliveRecord& record);

}  // namespace qm::map_keepalive
