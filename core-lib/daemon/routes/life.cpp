/*
 * Builds the month timeline from the index file and refuses the week requests with a fixed text.
 * The timeline opens its own read-only index for each request instead of using the daemon's shared
 * one, and does so on a blocking task. Its failures, a bad query included, share one shape with
 * "ok" false.
 */
#include "daemon/routes/life.hpp"

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "records/timeline_records.hpp"
#include "registry/index.hpp"
#include "services/life/month_timeline.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_life {
using http::Request;
using http::Response;

namespace {

Response failed(const std::string& error) {
  nlohmann::ordered_json answer{{"ok", false}, {"error", error}};
  return Response::json(codec::write_json_document(answer, codec::JsonStyle::Compact));
}

/// The edition this program is.
constexpr std::string_view kEditionName = "Quillmere";

}  // namespace

Response week_route(routes::RouteContext&, const Request&) {
  return failed(fmt::format("{} does not run workstreams", kEditionName));
}

Response week_setup_route(routes::RouteContext&, const Request&) {
  // The config is loaded only so that an unreadable one is reported ahead of the refusal.
  if (auto config = config_service::load_config(); !config) return failed(config.error().display());
  return failed(fmt::format("{} does not run workstreams.", kEditionName));
}

Response month_timeline_route(routes::RouteContext&, const Request& request) {
  auto query = http::query_params<timeline_records::MonthQuery>(request);
  if (!query) return failed(query.error().text);
  const std::string month(unicode::trim_white_space(query->month));
  // Capturing by reference works because the route waits here until the task is done, so `month`
  // outlives it.
  auto built = blocking::await_blocking_task([&]() -> Result<timeline_records::MonthTimeline> {
    const auto path = registry::default_index_path();
    auto index = registry::open_read_only(path);
    if (!index) return fail("open {}: {}", path.string(), index.error().display());
    return month_timeline::build_month_timeline(*index, month);
  });
  if (!built) return failed(built.error().display());
  auto document = codec::parse_json_document(codec::to_json(*built));
  if (!document) return failed(document.error().display());
  // "ok" goes in first and the ordered type keeps it there, with the timeline's own keys following
  // at the same level.
  nlohmann::ordered_json answer{{"ok", true}};
  for (auto& [key, value] : document->items())
    answer[key] = std::move(value);
  return Response::json(codec::write_json_document(answer, codec::JsonStyle::Compact));
}

}  // namespace qm::routes_life
