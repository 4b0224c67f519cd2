/*
 * The handlers turn HTTP requests into calls of the round and agent session services and answer
 * the results as JSON. Where a body or query record is required, one that does not parse is
 * answered from its parse error before a service is called. The work then runs as a blocking task
 * that the handler waits for, and its result goes through one shared helper. The end signal
 * differs: it accepts any body and calls its service directly on the handler's own thread.
 */
#include "daemon/routes/rounds.hpp"

#include "codec/codec.hpp"
#include "daemon/agent_sessions.hpp"
#include "daemon/round_trigger.hpp"
#include "records/round_records.hpp"
#include "utils/blocking.hpp"

namespace qm::routes_rounds {
namespace {

using http::Request;
using http::Response;

// A failure is answered as a JSON record without passing an error status, so a client has to read
// "ok" to tell it from a success.
Response answer(const Result<nlohmann::json>& value) {
  if (!value)
    return Response::json(codec::write_json_document(
        nlohmann::ordered_json{{"ok", false}, {"error", value.error().display()}}, codec::JsonStyle::Compact));
  return Response::json(codec::write_json_document(nlohmann::ordered_json(*value), codec::JsonStyle::Compact));
}

}  // namespace

Response trigger_route(routes::RouteContext& context, const Request& request) {
  auto body = http::json_body<round_records::RoundTriggerBody>(request);
  if (!body) return Response::from(body.error());
  auto state = context.state;
  // The task holds its own reference to the state. The lambda is mutable so that the parsed body
  // can be moved on into run_trigger instead of copied.
  return answer(blocking::await_blocking_task(
      [state, body = std::move(*body)]() mutable { return round_trigger::run_trigger(state, std::move(body)); }));
}

Response message_route(routes::RouteContext&, const Request& request) {
  auto body = http::json_body<round_records::RoundMessageBody>(request);
  if (!body) return Response::from(body.error());
  return answer(blocking::await_blocking_task([body = std::move(*body)] { return round_trigger::deliver_message(body); }));
}

Response sessions_route(routes::RouteContext&, const Request&) {
  return answer(blocking::await_blocking_task([] { return agent_sessions::list_sessions(); }));
}

Response pane_route(routes::RouteContext&, const Request& request) {
  auto query = http::query_params<round_records::PaneQuery>(request);
  if (!query) return Response::from(query.error());
  return answer(blocking::await_blocking_task([name = query->name] { return agent_sessions::session_pane(name); }));
}

Response start_session_route(routes::RouteContext& context, const Request& request) {
  auto body = http::json_body<round_records::OwnSessionBody>(request);
  if (!body) return Response::from(body.error());
  auto state = context.state;
  auto started = blocking::await_blocking_task(
      [state, note = body->note] { return agent_sessions::start_own_session(state, note); });
  // This failure is worded with a "join error: " prefix, while the other routes pass the error's
  // text on as it is.
  if (!started) return answer(nlohmann::json{{"ok", false}, {"error", "join error: " + started.error().display()}});
  return answer(started);
}

Response kill_session_route(routes::RouteContext& context, const Request& request) {
  auto body = http::json_body<round_records::SessionKillBody>(request);
  if (!body) return Response::from(body.error());
  auto state = context.state;
  return answer(
      blocking::await_blocking_task([state, name = body->name] { return agent_sessions::kill_session(state, name); }));
}

Response complete_route(routes::RouteContext&, const Request& request) {
  // Any JSON value: the run's name is its "session" when it is an object.
  std::optional<std::string> session;
  // Each test that fails leaves the name unset instead of refusing the request: {"session": "a"}
  // passes "a", while {"session": 5}, a list or an unreadable body passes no name.
  if (auto text = request.body())
    if (auto body = codec::parse_json_document(*text); body && body->is_object())
      if (auto it = body->find("session"); it != body->end() && it->is_string()) session = it->get<std::string>();
  return answer(agent_sessions::complete(session));
}

}  // namespace qm::routes_rounds
