/*
 * Books, lists and cancels wake-ups in the data folder, and passes round and note requests on to
 * the daemon over HTTP. Both dreamer tools take the same path: they build a JSON body, post it
 * through post_dreamer_route and let the reply's `ok` flag decide between a text result and an
 * error text. Failure therefore has two levels: an RpcError when the request is refused or the
 * daemon gives no usable reply, and an error text when the daemon replies but declines.
 * round_status reads the running sessions directly and needs the daemon only for queued notes.
 */
#include "mcp/tools_rounds.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "mcp/tool_services.hpp"
#include "mcp/tools_daemon.hpp"
#include "records/wakeup.hpp"
#include "services/agents/studios.hpp"
#include "services/agents/wakeups.hpp"
#include "utils/http_client.hpp"
#include "integrations/note_queue.hpp"
#include "decisions/round_cadence.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm::tools_rounds {
namespace {

RpcError refused(std::string text) { return RpcError{kRpcInvalidParams, std::move(text), std::nullopt}; }

// The value sits under a single key, so a listing reads {"wakeups": [...]} and a cancellation
// {"cancelled": {...}}.
ToolOutcome answer(std::string_view key, const nlohmann::json& value) {
  return tool_outcome::text(codec::write_json_value({{std::string(key), value}}, codec::JsonStyle::Pretty));
}

// The daemon's answer to a dreamer route: the body as JSON, or an object
// without members when it is none.
struct RouteReply {
  nlohmann::json value = nlohmann::json::object();
  std::string body;
};

// Any status outside 200 to 299 becomes an internal error that quotes the body. A 2xx body that is
// not a JSON object still succeeds here: for the body "done", `value` stays {} and `body` holds
// "done", so ok() finds no flag and the caller reports "done" as its error text.
std::expected<RouteReply, RpcError> post_dreamer_route(std::string_view path, const nlohmann::json& body) {
  auto reply = tools_daemon::post_to_daemon(path, codec::write_json_value(body), tools_daemon::kIsTheAppRunning);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status >= 300)
    return std::unexpected(RpcError{kRpcInternalError,
                                    fmt::format("Daemon returned {} for {}: {}",
                                                http_client::status_text(reply->status), path, reply->body),
                                    std::nullopt});
  RouteReply out;
  // Parsing must come before the next line, which moves the body away.
  if (auto value = codec::parse_json_value(reply->body); value && value->is_object()) out.value = std::move(*value);
  out.body = std::move(reply->body);
  return out;
}

std::optional<std::string> member_text(const nlohmann::json& value, std::string_view key) {
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts; a missing flag, 1 or "true" reads as a refusal. The type is checked
// first because get<bool> throws on any other type.
bool ok(const nlohmann::json& value) {
  auto it = value.find("ok");
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

ToolOutcome schedule_round(const McpServer& server, ScheduleRoundParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // An absent or blank action becomes "", which falls through to booking just as "add" does.
  const std::string action = unicode::trimmed_or_none(p.action).value_or("");
  if (action == "list") {
    // Starting from an array makes a folder without wake-ups answer [] and not null.
    nlohmann::json all = nlohmann::json::array();
    for (const auto& wakeup : wakeups::load_wakeups(*vault)) all.push_back(codec::to_value(wakeup));
    return answer("wakeups", all);
  }
  if (action == "cancel") {
    const std::string id = unicode::trimmed_or_none(p.id).value_or("");
    if (id.empty()) return refused("`cancel` needs the wake-up's `id` (from `action: list`)");
    auto removed = wakeups::cancel_wakeup(*vault, id);
    if (!removed) return refused(removed.error().display());
    return answer("cancelled", codec::to_value(*removed));
  }
  if (!action.empty() && action != "add") return refused(fmt::format("`action: {}` is add, list or cancel", action));
  // Only the presence of `at` is checked here; whatever book_wakeup refuses comes back in its own
  // words.
  if (!p.at) return refused("`at` is the local time to wake up, e.g. 2026-11-02T09:00");

  // This edition runs no revenue maps: a map is a studio, named with the
  // cadence "studio" and known by its charter.
  const bool for_studio = unicode::trimmed_or_none(p.cadence) == "studio";
  const std::filesystem::path folder = *vault;
  // The map rule says no for every cadence but "studio", whatever the map is. It holds `folder`
  // and `for_studio` by reference, so the rules must not outlive this call.
  wakeups::BookingRules rules{
      [](std::string_view cadence) { return round_cadence::parse_cadence(cadence).has_value(); },
      [&](std::string_view map) { return for_studio && studios::studio_has_charter(folder, map); }};
  wakeups::BookingRequest request{*p.at, p.repeat.value_or(""), p.cadence, p.map, p.instruction.value_or(""),
                                  p.created_by};
  auto booked = wakeups::book_wakeup(*vault, product_editions::Edition::Quillmere, request, wakeups::local_now(), rules);
  if (!booked) return refused(booked.error().display());
  // The request carries no reason, so it is set in a second step that needs the wake-up already
  // booked. The answer then shows the record that set_reason returned.
  if (p.reason) {
    auto with_reason = wakeups::set_reason(*vault, *booked, p.reason);
    if (!with_reason) return refused(with_reason.error().display());
    booked = std::move(with_reason);
  }
  return answer("scheduled", codec::to_value(*booked));
}

// The cadence falls back to "narrative" only when absent; a given one goes out untrimmed. A blank
// note or map is left out of the body, while a period is left out only when it is empty.
ToolOutcome trigger_dreamer(const McpServer&, TriggerDreamerParams p) {
  const std::string cadence = p.cadence.value_or("narrative");
  nlohmann::json body = {{"cadence", cadence}};
  if (p.period && !p.period->empty()) body["period"] = *p.period;
  if (const auto note = unicode::trimmed_or_none(p.note)) body["note"] = *note;
  if (const auto map = unicode::trimmed_or_none(p.map)) body["map"] = *map;
  auto reply = post_dreamer_route("/dreamer/trigger", body);
  if (!reply) return std::move(reply.error());
  if (ok(reply->value))
    return tool_outcome::text(member_text(reply->value, "message")
                                  .value_or(fmt::format("Triggered dreamer cadence '{}'. Daemon: {}", cadence, reply->body)));
  return tool_outcome::error_text(member_text(reply->value, "error").value_or(reply->body));
}

// A round the daemon declined is not an unexpected value: it comes back with `started` false and
// the daemon's words in `said`, so callers must check both levels. The separator depends on what
// is already in `said`, so the texts "a" and "b" give "a b" with no leading space.
std::expected<RoundStart, RpcError> start_round(const McpServer& server, TriggerDreamerParams params) {
  ToolOutcome started = trigger_dreamer(server, std::move(params));
  if (auto* error = std::get_if<RpcError>(&started)) return std::unexpected(std::move(*error));
  const auto& result = std::get<ToolResult>(started);
  RoundStart out{!result.is_error, {}};
  for (const auto& item : result.content) out.said += (out.said.empty() ? "" : " ") + item.text;
  return out;
}

// The text is sent just as given, and so is a cadence; only the map is trimmed and dropped when
// blank.
ToolOutcome send_dreamer_message(const McpServer&, SendDreamerMessageParams p) {
  nlohmann::json body = {{"text", p.text}};
  if (p.cadence) body["cadence"] = *p.cadence;
  if (const auto map = unicode::trimmed_or_none(p.map)) body["map"] = *map;
  auto reply = post_dreamer_route("/dreamer/message", body);
  if (!reply) return std::move(reply.error());
  if (ok(reply->value))
    return tool_outcome::text(member_text(reply->value, "message")
                                  .value_or(fmt::format("Typed into {}. Daemon: {}",
                                                        member_text(reply->value, "session").value_or("the running session"),
                                                        reply->body)));
  return tool_outcome::error_text(
      fmt::format("Not delivered: {}", member_text(reply->value, "error").value_or(reply->body)));
}

ToolOutcome round_status(const McpServer&, RoundStatusParams) {
  auto sessions = round_sessions::running_vault_sessions();
  if (!sessions)
    return tool_outcome::internal_error(fmt::format("Could not list the app's rounds: {}", sessions.error().display()));
  std::vector<std::string> rounds;
  // Sessions for which round_line gives nothing are skipped, so the count covers rounds and not
  // all sessions.
  for (const auto& name : *sessions)
    if (auto line = round_sessions::round_line(name)) rounds.push_back(std::move(*line));
  std::string text = rounds.empty() ? std::string("No rounds are running in this vault.")
                                    : fmt::format("{} round(s) running:\n{}", rounds.size(), fmt::join(rounds, "\n"));
  // The daemon holds the notes waiting for a session; without it there are none to show.
  std::vector<std::string> notes;
  // Nothing in this block can fail the call. Without a port, an answer or a `queued_notes` array
  // the notes stay empty, and an entry that does not convert to a QueuedNote is skipped, so the
  // rounds found above are still reported.
  if (auto port = tools_daemon::find_vault_daemon_port()) {
    auto answer =
        http_client::send(http_client::loopback_request("GET", *port, "/dreamer/sessions", std::chrono::seconds(5)));
    if (answer)
      if (auto value = codec::parse_json_value(answer->body); value && value->is_object())
        if (auto queued = value->find("queued_notes"); queued != value->end() && queued->is_array())
          for (const auto& element : *queued)
            if (auto note = codec::from_value<QueuedNote>(element)) notes.push_back(note_queue::describe_note(*note));
  }
  if (!notes.empty())
    text += fmt::format("\n\n{} note(s) queued, typed in when their session can take them:\n{}", notes.size(),
                        fmt::join(notes, "\n"));
  return tool_outcome::text(std::move(text));
}

}  // namespace qm::tools_rounds
