/*
 * Works out when a map's next growth round comes, as JSON for the listing, and stores when rounds
 * were last seen running. One map_entry overload reads the plan step from the map files and passes
 * it to the other, which weighs it against the earliest fitting wake-up. Times are compared as
 * local wall-clock times; the time zone comes in only for at_unix.
 */
#include "services/maps/map_keepalive.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "decisions/card_frontmatter.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/local_zone.hpp"
#include "utils/vault_edition.hpp"

namespace qm::map_keepalive {
using nlohmann::json;
using std::chrono::local_seconds;

namespace {

constexpr std::chrono::seconds kStepTime{7 * 3600};

std::optional<local_seconds> due_day(std::string_view text) {
  // The date is completed to a minute time so that the shared parser can read it. If it does not
  // parse, the step drops out of the choice in map_entry.
  auto at = minute_time::parse(std::string(text) + "T00:00");
  if (!at) return std::nullopt;
  return at->time + kStepTime;
}

// The local time as Unix seconds: the earlier of a repeated hour, none for
// a skipped one.
json unix_of(local_seconds at) {
  // An unknown zone name makes locate_zone throw; the catch turns that into a null at_unix, so the
  // rest of the entry survives.
  try {
    const auto* zone = date::locate_zone(local_zone::name());
    const auto info = zone->get_info(date::local_seconds{at.time_since_epoch()});
    if (info.result == date::local_info::nonexistent) return nullptr;
    // Local time minus the offset is UTC. In a repeated hour, first is the period before the
    // change: 02:30 with offsets +2 h, then +1 h, gives 00:30 UTC, not 01:30.
    return (at.time_since_epoch() - info.first.offset).count();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::optional<Wakeup> next_wakeup(const std::vector<Wakeup>& wakeups, std::string_view cadence,
                                  std::string_view map_slug) {
  // Points into the caller's list during the search; the result is a copy and does not depend on
  // that list.
  const Wakeup* best = nullptr;
  for (const auto& w : wakeups) {
    if (w.cadence != cadence || (w.map && *w.map != map_slug)) continue;
    if (!best || w.at.time < best->at.time) best = &w;
  }
  if (!best) return std::nullopt;
  return *best;
}

json map_entry(std::string_view map_slug, std::string_view map_md, const std::optional<PlanStep>& step,
               const std::vector<Wakeup>& wakeups) {
  const auto wakeup = next_wakeup(wakeups, kGrowthCadence, map_slug);
  const std::optional<local_seconds> step_at = step ? due_day(step->due) : std::nullopt;
  json next = nullptr;
  // With a step at 07:00, a wake-up at 06:30 the same day is chosen, and one at 07:30 loses to the
  // step. With neither, next stays null.
  if (wakeup && (!step_at || wakeup->at.time <= *step_at)) {
    next = {{"at", minute_time::format(wakeup->at)},
            {"at_unix", unix_of(wakeup->at.time)},
            {"reason", wakeup->reason ? json(*wakeup->reason) : json()},
            {"auto", wakeup->auto_}};
  } else if (step_at) {
    const MinuteTime at{*step_at};
    next = {{"at", minute_time::format(at)}, {"at_unix", unix_of(*step_at)}, {"reason", step->text}, {"auto", false}};
  }
  // A pause is reported beside the next round and does not clear it.
  const bool paused = revenue_map::map_is_paused(map_md);
  const auto paused_at = revenue_map::paused_at(map_md);
  return {{"slug", map_slug},
          {"name", card_frontmatter::field(map_md, "name").value_or(std::string(map_slug))},
          {"paused", paused},
          {"paused_at", paused_at ? json(*paused_at) : json()},
          {"next_round", next}};
}

std::optional<PlanStep> plan_step(const revenue_map::VaultFiles& files, std::string_view map_slug,
                                  std::string_view today) {
  const auto map = revenue_map::load_map_growth(files, map_slug);
  if (!map) return std::nullopt;
  const auto step = revenue_map::next_agent_step(*map, today);
  if (!step) return std::nullopt;
  return PlanStep{step->next_step, step->due};
}

json map_entry(std::string_view map_slug, std::string_view map_md, const revenue_map::VaultFiles& files,
               std::string_view today, const std::vector<Wakeup>& wakeups) {
  // The optional PlanStep as third argument selects the other overload, so this does not call
  // itself.
  return map_entry(map_slug, map_md, plan_step(files, map_slug, today), wakeups);
}

namespace {
std::filesystem::path record_path(const std::filesystem::path& vault) {
  return vault_edition::app_state_dir(vault) / "map-keepalive.json";
}
}  // namespace

KeepaliveRecord load_record(const std::filesystem::path& vault) {
  KeepaliveRecord record;
  auto text = file_text::read_all(record_path(vault));
  if (!text) return record;
  auto value = codec::parse_json_document(*text);
  // A caller cannot tell a damaged file from a missing one: both give an empty record.
  if (!value || !value->is_object()) return record;
  for (const auto& [slug, seen] : value->items())
    if (seen.is_number_integer()) record[slug] = seen.get<std::int64_t>();
  return record;
}

// The file is replaced, not merged, so the caller must pass the entries it wants to keep along
// with the new ones.
Status save_record(const std::filesystem::path& vault, const KeepaliveRecord& record) {
  const auto file = record_path(vault);
  std::error_code ec;
  // An existing folder is no error here. The folder has to exist before the write, as on a first
  // save it may not.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(Error(fmt::format("cannot create {}", file.parent_path().string()), ec));
  // The ordered object keeps insertion order, and the record is a sorted map, so the keys are
  // written sorted.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  for (const auto& [slug, seen] : record) value[slug] = seen;
  return atomic_write::write_file_atomic(file, codec::write_json_document(value, codec::JsonStyle::Compact));
}

}  // namespace qm::map_keepalive
