/*
 * Serves the week-ahead calendar tool in two steps chosen by `action`: `propose` hands the week's
 * events to the week-ahead service and answers with the card and the plan, and `approved` settles
 * the plan of the given week. The vault folder is resolved before either step. A refusal by the
 * service becomes an invalid-params error carrying the service's own text, and a success is
 * answered as pretty-printed JSON.
 */
#include "mcp/tools_week_ahead.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "mcp/tool_services.hpp"
#include "services/life_map.hpp"
#include "services/week_ahead.hpp"

namespace qm::tools_week_ahead {
namespace {

RpcError refused(std::string text) { return RpcError{kRpcInvalidParams, std::move(text), std::nullopt}; }

// The program's own edition: the week-ahead service runs only in Tendwell.
constexpr vault_edition::Edition kEdition = vault_edition::Edition::Quillmere;

}  // namespace

ToolOutcome week_ahead_calendar(const McpServer& server, WeekAheadCalendarParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  const std::string today = life_map::today_ymd();
  const std::string action(unicode::trim_white_space(p.action));
  const std::string week(unicode::trim_white_space(p.week));
  // Settling returns from inside this branch, so `events` and `calendar` given with `approved` are
  // not read.
  if (action == "approved") {
    auto approved = week_ahead::settle_week_plan(*vault, kEdition, week, today);
    if (!approved) return refused(approved.error().display());
    return tool_outcome::text(codec::write_json_value(codec::to_value(*approved), codec::JsonStyle::Pretty));
  }
  if (action != "propose") return refused(fmt::format("`action: {}` is `propose` or `approved`", action));
  std::vector<week_ahead::CalendarEvent> events;
  // A null `events` proposes with an empty list. Anything else must decode as a list of calendar
  // events, or the call is refused before the service is asked.
  if (!p.events.is_null()) {
    auto read = codec::from_value<std::vector<week_ahead::CalendarEvent>>(p.events);
    if (!read) return refused(fmt::format("`events` does not read: {}", read.error().display()));
    events = std::move(*read);
  }
  auto questions = tool_services::questions_dir(server);
  if (!questions) return std::move(questions.error());
  const std::string asked_at = utc_time::rfc3339(utc_time::now(), utc_time::Suffix::PlusZero);
  auto proposal = week_ahead::propose_week_plan(*vault, kEdition, *questions, week, p.calendar.value_or(""),
                                                std::move(events), asked_at);
  if (!proposal) return refused(proposal.error().display());
  // Stays null when the proposal has no card, so the answer still carries the `card` key.
  nlohmann::json card = nullptr;
  if (proposal->card) card = proposal->card->string();
  const nlohmann::json answer = {
      {"card", std::move(card)},
      {"next", "Add nothing yet. When the card is answered, call action=approved and add exactly what it returns."},
      {"plan", codec::to_value(proposal->plan)}};
  return tool_outcome::text(codec::write_json_value(answer, codec::JsonStyle::Pretty));
}

}  // namespace qm::tools_week_ahead
