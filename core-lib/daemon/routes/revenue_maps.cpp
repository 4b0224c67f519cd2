/*
 * Serves several map actions through one JSON endpoint, chosen by the body's "action" text.
 * maps_route checks that the body is an object and runs maps_action as a blocking task.
 * maps_action reads the config afresh on each call to find the vault, calls the revenue_maps
 * service and turns the result into JSON with an "ok" flag. Creating and scanning can also start a
 * round through round_trigger, while archiving stops the map's sessions first.
 */
#include "daemon/routes/revenue_maps.hpp"

#include <ctime>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "daemon/agent_sessions.hpp"
#include "daemon/round_trigger.hpp"
#include "services/maps/revenue_maps.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/local_zone.hpp"
#include "workers/round_prompts.hpp"

namespace qm::routes_revenue_maps {
namespace {

using nlohmann::json;

// This program is the life-archive edition, which keeps no maps.
constexpr auto kProgramEdition = product_editions::Edition::Quillmere;
constexpr std::string_view kGrowthRound = "growth-round";

// A missing key and a value that isn't a string both give an empty text, so {"map": 5} acts like a
// body without "map".
std::string text_of(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json refused(std::string error) { return json{{"error", std::move(error)}, {"ok", false}}; }

json start_round(const std::shared_ptr<DaemonState>& state, const std::string& map) {
  round_records::RoundTriggerBody trigger;
  trigger.cadence = std::string(kGrowthRound);
  trigger.map = map;
  return round_trigger::run_trigger(state, std::move(trigger));
}

// The slug must match exactly. The lookup uses the same list that the "list" action returns under
// "maps", not the archived one.
bool is_live_map(const std::filesystem::path& vault, std::string_view map) {
  for (const auto& entry : revenue_maps::list_maps(vault))
    if (entry.slug == map) return true;
  return false;
}

}  // namespace

json maps_action(const std::shared_ptr<DaemonState>& state, const json& body) {
  auto config = config_service::load_config();
  if (!config) return refused("could not read the config");
  const std::filesystem::path vault = config->quillmere_path;
  const std::string action = text_of(body, "action");
  const std::string map = text_of(body, "map");

  if (action == "list") {
    json states = json::array();
    for (auto& one : revenue_maps::map_states(vault, local_zone::today_text())) states.push_back(std::move(one));
    return json{{"archived", codec::to_value(revenue_maps::list_archived_maps(vault))},
                {"maps", codec::to_value(revenue_maps::list_maps(vault))},
                {"ok", true},
                {"states", std::move(states)}};
  }
  if (action == "create") {
    revenue_maps::NewMap request;
    request.name = text_of(body, "name");
    auto created = revenue_maps::create_map(vault, kProgramEdition, request, static_cast<std::int64_t>(std::time(nullptr)),
                                        round_prompts::kDaemonProcessName);
    if (!created) return refused(created.error().display());
    json answer{{"map", codec::to_value(*created)}, {"ok", true}};
    // Only a literal false skips the first round. With "scan" missing, null, 0 or "false" the
    // round still starts, because JSON values of different types don't compare equal here.
    if (const auto scan = body.find("scan"); scan != body.end() && *scan == false) return answer;
    // The trigger's own answer is nested under "round". The outer "ok" speaks for the map's
    // creation alone, so a caller must look inside "round" to learn how the start went.
    answer["round"] = start_round(state, created->slug);
    return answer;
  }
  if (action == "scan") {
    if (!is_live_map(vault, map)) return refused(fmt::format("no map `{}` to scan", map));
    // A paused map is resumed before its round starts. If resuming fails, the action ends with no
    // round started; if it works, the map stays resumed whatever the round's answer says.
    if (revenue_maps::map_paused(vault, map))
      if (auto resumed = revenue_maps::set_map_paused(vault, map, false); !resumed)
        return refused(resumed.error().display());
    return json{{"ok", true}, {"round", start_round(state, map)}};
  }
  if (action == "archive") {
    // Sessions are stopped before the map is moved. They aren't started again if the move fails,
    // which is why the error answer carries "stopped" too.
    const auto stopped = agent_sessions::stop_map_sessions(map);
    auto moved = revenue_maps::archive_map(vault, map);
    if (!moved) return json{{"error", moved.error().display()}, {"ok", false}, {"stopped", stopped}};
    return json{{"map", codec::to_value(*moved)}, {"ok", true}, {"stopped", stopped}};
  }
  if (action == "restore") {
    auto moved = revenue_maps::restore_map(vault, map);
    if (!moved) return refused(moved.error().display());
    return json{{"map", codec::to_value(*moved)}, {"ok", true}};
  }
  if (action == "pause" || action == "resume") {
    // One call serves both actions: "pause" passes true and "resume" passes false. The answer
    // reports the value the service gave back, not the one asked for.
    auto now = revenue_maps::set_map_paused(vault, map, action == "pause");
    if (!now) return refused(now.error().display());
    return json{{"map", map}, {"ok", true}, {"paused", *now}};
  }
  return refused(
      fmt::format("unknown action `{}`: list, create, scan, archive, restore, pause or resume", action));
}

http::Response maps_route(routes::RouteContext& context, const http::Request& request) {
  auto body = http::json_body<json>(request);
  if (!body) return http::Response::from(body.error());
  if (!body->is_object()) return http::Response::from(http::Refusal{422, "invalid type: expected a JSON object"});
  auto state = context.state;
  auto answer = blocking::await_blocking_task([state, body = std::move(*body)] { return maps_action(state, body); });
  // An error here means the task itself failed. Refusals from maps_action arrive as ordinary
  // values and take the line below.
  if (!answer) return http::value_answer(refused("join error: " + answer.error().display()));
  return http::value_answer(*answer);
}

}  // namespace qm::routes_revenue_maps
