/*
 * Serves the revenue-map tools: each call finds the data folder, lets the map or review services
 * do the work, and prints their records as indented JSON. Reading a map has three forms, chosen by
 * which parameters are given, and the review tool has two. The company look-up is the exception,
 * since it needs no data folder here and sends its question to the local daemon over HTTP.
 * Problems with a map or record come back as invalid parameters, while an unreachable daemon is an
 * internal error.
 */
#include "mcp/tools_maps.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "decisions/revenue_map_drafts.hpp"
#include "decisions/revenue_map_review.hpp"
#include "mcp/map_tool_json.hpp"
#include "mcp/tools_daemon.hpp"
#include "services/agents/skill_installer.hpp"
#include "services/maps/revenue_maps.hpp"
#include "utils/http_client.hpp"
#include "mcp/tool_services.hpp"
#include "services/maps/outgoing_review.hpp"
#include "utils/local_zone.hpp"

namespace qm::tools_maps {

// An unreadable record ends the call with its error through QM_TRY. A record that may not be sent
// is no error: it is a normal answer with ready false and the reason.
Result<nlohmann::json> review_send_check(const std::filesystem::path& vault, std::string_view path) {
  const std::string text = QM_TRY(outgoing_review::read_record(vault, path));
  // The time is local and cut to the minute. An empty result means that nothing stands in the way.
  const auto why = revenue_map_review::check_ready_to_send(text, local_zone::now_text("%Y-%m-%dT%H:%M"));
  if (!why) return nlohmann::json{{"ready", true}};
  return nlohmann::json{{"ready", false}, {"why", *why}};
}

ToolOutcome review_outgoing(const McpServer& server, RevenueMapReviewParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // Without send_check the full review runs. Both branches give the same result type, so one error
  // path and one printer serve them.
  auto answer = p.send_check.value_or(false) ? review_send_check(*vault, p.path)
                                             : outgoing_review::run_review(*vault, p.path);
  if (!answer) return RpcError{kRpcInvalidParams, answer.error().display(), std::nullopt};
  return tool_outcome::text(codec::write_json_value(*answer, codec::JsonStyle::Pretty));
}

namespace {

RpcError invalid(std::string message) { return RpcError{kRpcInvalidParams, std::move(message), std::nullopt}; }

ToolOutcome pretty(const nlohmann::json& value) {
  return tool_outcome::text(codec::write_json_value(value, codec::JsonStyle::Pretty));
}

// The length test keeps out any other spelling the parser might take. The range check in
// revenue_map depends on it, because it compares dates as text.
bool is_date(std::string_view text) { return revenue_map::parse_date(text).has_value() && text.size() == 10; }

}  // namespace

// An empty or absent map name lists the maps, a non-empty graph_from gives the graph, and
// otherwise the map's screen is built. The order matters: graph_from without a map still gives the
// list.
ToolOutcome revenue_map(const McpServer& server, RevenueMapParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  const std::string map = p.map.value_or("");
  if (map.empty()) {
    return tool_outcome::text(codec::to_json(revenue_maps::list_maps(*vault), codec::JsonStyle::Pretty));
  }
  const std::string as_of = p.as_of.value_or(local_zone::today_text());
  // The notes are read once, so the screen, drafts and plan in one answer all rest on the same
  // reading.
  const auto notes = revenue_maps::read_leadloom_notes(*vault);
  if (p.graph_from && !p.graph_from->empty()) {
    const std::string& from = *p.graph_from;
    auto loaded = revenue_map::load_map_growth(notes, map);
    // Comparing the dates as strings is right only because both are ten characters with year,
    // month and day in that order. Equal dates pass and give a range of one day.
    if (!loaded || !is_date(from) || !is_date(as_of) || from > as_of)
      return invalid(fmt::format("no map `{}`, or `graph_from`/`as_of` is not a YYYY-MM-DD range", map));
    return tool_outcome::text(codec::to_json(revenue_map_graph::build_graph(*loaded, from, as_of), codec::JsonStyle::Pretty));
  }
  // The cap is applied while the number is still unsigned, so the cast cannot turn a huge value
  // negative: 5,000,000,000 becomes 1,073,741,824. Left out, the window is 14 days.
  const auto window = static_cast<std::int64_t>(std::min<std::uint64_t>(p.past_days.value_or(14), 1u << 30));
  auto screen = revenue_map::load_map(revenue_map::growth_profile(), notes, map, as_of, window);
  if (!screen)
    return invalid(fmt::format("no map `{}` (Notes/leadloom/maps/{}/map.md), or `as_of` is not YYYY-MM-DD", map, map));
  nlohmann::json answer = codec::to_value(*screen);
  // Drafts and plan are extras: when one has no result its key is left out and the screen is still
  // answered.
  if (auto drafts = revenue_map_drafts::check_drafts(notes, map)) answer["drafts"] = codec::to_value(*drafts);
  if (auto plan = revenue_map::growth_plan(notes, map, as_of)) {
    // JSON has no way to write NaN or infinity, so a probability that is not finite is dropped
    // before the plan is encoded.
    for (auto& bet : plan->bets)
      if (bet.probability && !std::isfinite(*bet.probability)) bet.probability.reset();
    answer["plan"] = codec::to_value(*plan);
  }
  return pretty(answer);
}

ToolOutcome create_map(const McpServer& server, CreateMapParams params) {
  return create_map_in(product_editions::Edition::Quillmere, server, std::move(params));
}

ToolOutcome create_map_in(product_editions::Edition edition, const McpServer& server, CreateMapParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // Whole seconds since the epoch, with any fraction cut off.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(utc_time::now().time_since_epoch()).count();
  // The five values in braces fill the request by position, so their order must follow its fields.
  auto made = revenue_maps::create_map(
      *vault, edition, {std::move(p.name), std::move(p.site), std::move(p.about), std::move(p.shared), std::move(p.slug)},
      now, skill_installer::kCommandLineName);
  if (!made) return invalid(made.error().display());
  return tool_outcome::text(codec::to_json(*made, codec::JsonStyle::Pretty));
}

ToolOutcome archive_map(const McpServer& server, ArchiveMapParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // A name of only spaces counts as none and lists the archive, and `restore` then has no effect.
  const std::string map(unicode::trim_white_space(p.map.value_or("")));
  if (map.empty()) {
    nlohmann::json archived = nlohmann::json::array();
    for (const auto& entry : revenue_maps::list_archived_maps(*vault)) archived.push_back(codec::to_value(entry));
    return pretty({{"archived", archived}});
  }
  auto moved = p.restore.value_or(false) ? revenue_maps::restore_map(*vault, map)
                                         : revenue_maps::archive_map(*vault, map);
  if (!moved) return invalid(moved.error().display());
  return pretty(codec::to_value(*moved));
}

ToolOutcome look_up_companies(const McpServer&, CompanyLookupParams p) {
  auto port = tools_daemon::find_vault_daemon_port();
  if (!port) return tool_outcome::internal_error(port.error().display());
  nlohmann::json body = codec::to_value(p.query);
  // Set after the query is encoded, so this value wins over an "action" the query might hold. The
  // default is "find".
  body["action"] = p.action.value_or("find");
  const std::string path = "/zel/companies";
  auto request = http_client::loopback_request("POST", *port, path, std::chrono::seconds(90));
  request.body = codec::write_json_value(body, codec::JsonStyle::Compact);
  request.content_type = "application/json";
  auto answer = http_client::send(std::move(request));
  if (!answer)
    return tool_outcome::internal_error(fmt::format("Daemon not reachable at http://127.0.0.1:{}{}: {}, is the app running?",
                                                    *port, path, answer.error().display()));
  // A body that does not parse is answered as JSON null.
  auto value = codec::parse_json_value(answer->body);
  return pretty(value ? *value : nlohmann::json());
}

}  // namespace qm::tools_maps
