#include "mcp/tools_workstreams.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "mcp/tool_services.hpp"
#include "services/week_ahead.hpp"
#include "utils/local_zone.hpp"

namespace qm::tools_workstreams {

namespace {

// This program is the life-archive edition; the week ahead runs only in the
// life-areas one, so its plans are refused here and their answers still read.
constexpr vault_edition::Edition kProgramEdition = vault_edition::Edition::Quillmere;

constexpr std::string_view kNext =
    "Add nothing yet. When the card is answered, call action=approved and add exactly what it returns.";

RpcError refusal(std::string message) { return RpcError{kRpcInvalidParams, std::move(message), std::nullopt}; }

ToolOutcome pretty(const nlohmann::json& value) {
  return tool_outcome::text(codec::write_json_value(value, codec::JsonStyle::Pretty));
}

}  // namespace

ToolOutcome week_ahead_calendar(const McpServer& server, WeekAheadCalendarParams params) {
  return week_ahead_calendar_in(kProgramEdition, server, std::move(params));
}

ToolOutcome week_ahead_calendar_in(vault_edition::Edition edition, const McpServer& server,
                                   WeekAheadCalendarParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  const std::string today = local_zone::today_text();
  const auto now = utc_time::now();
  const std::string action(unicode::trim_white_space(p.action));
  const std::string week(unicode::trim_white_space(p.week));
  if (action == "approved") {
    auto approved = week_ahead::settle_week_plan(*vault, edition, week, today);
    if (!approved) return refusal(approved.error().display());
    return pretty(codec::to_value(*approved));
  }
  if (action != "propose") return refusal(fmt::format("`action: {}` is `propose` or `approved`", action));
  std::vector<week_ahead::CalendarEvent> events;
  if (!p.events.is_null()) {
    auto read = codec::from_value<std::vector<week_ahead::CalendarEvent>>(p.events);
    if (!read) return refusal(fmt::format("`events` does not read: {}", read.error().display()));
    events = std::move(*read);
  }
  auto questions = tool_services::questions_dir(server);
  if (!questions) return std::move(questions.error());
  auto proposal =
      week_ahead::propose_week_plan(*vault, edition, *questions, week, p.calendar.value_or(""), std::move(events),
                                    utc_time::rfc3339(now, utc_time::Suffix::PlusZero));
  if (!proposal) return refusal(proposal.error().display());
  return pretty({{"card", proposal->card ? nlohmann::json(proposal->card->string()) : nlohmann::json()},
                 {"next", kNext},
                 {"plan", codec::to_value(proposal->plan)}});
}

}  // namespace qm::tools_workstreams
