/*
 * Parses the posted body, runs the matching dreamer_trigger call on a blocking task and waits for
 * its result, which becomes compact JSON. A body that does not parse is answered before a task
 * starts.
 */
#include "daemon/routes/dreamer.hpp"

#include "codec/codec.hpp"
#include "daemon/dreamer_trigger.hpp"
#include "records/dreamer_records.hpp"
#include "utils/blocking.hpp"

namespace qm::routes_dreamer {
namespace {

using http::Request;
using http::Response;

Response answer(const Result<nlohmann::json>& value) {
  // The ordered type keeps "ok" ahead of "error"; a plain nlohmann::json would sort the keys.
  if (!value)
    return Response::json(codec::write_json_document(
        nlohmann::ordered_json{{"ok", false}, {"error", value.error().display()}}, codec::JsonStyle::Compact));
  return Response::json(codec::write_json_document(nlohmann::ordered_json(*value), codec::JsonStyle::Compact));
}

}  // namespace

Response trigger_route(routes::RouteContext& context, const Request& request) {
  auto body = http::json_body<dreamer_records::DreamerTriggerBody>(request);
  if (!body) return Response::from(body.error());
  auto state = context.state;
  // The lambda owns the body and must be mutable, or the move into run_trigger could not take from
  // it.
  return answer(blocking::await_blocking_task(
      [state, body = std::move(*body)]() mutable { return dreamer_trigger::run_trigger(state, std::move(body)); }));
}

Response message_route(routes::RouteContext&, const Request& request) {
  auto body = http::json_body<dreamer_records::DreamerMessageBody>(request);
  if (!body) return Response::from(body.error());
  return answer(blocking::await_blocking_task([body = std::move(*body)] { return dreamer_trigger::deliver_message(body); }));
}

}  // namespace qm::routes_dreamer
