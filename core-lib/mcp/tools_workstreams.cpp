/*
 * Carries out the tools for the week-ahead calendar, the areas view, and making workstreams and
 * giving them jobs. Each public tool passes this program's edition to its `_in` variant, which
 * does the work for whichever edition it is handed. The `_in` bodies resolve the vault folder
 * first, then call a service and turn its refusal into an invalid-params error. Making a
 * workstream and writing a job both have a second step, booking a wake-up or starting a session,
 * which can fail after the first step has taken effect.
 */
#include "mcp/tools_workstreams.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "mcp/tool_services.hpp"
#include "mcp/tools_rounds.hpp"
#include "services/life_areas/areas_view.hpp"
#include "services/agents/wakeups.hpp"
#include "services/agents/week_ahead.hpp"
#include "services/life_areas/workstream_jobs.hpp"
#include "services/life_areas/workstream_notes.hpp"
#include "services/life_areas/workstreams.hpp"
#include "utils/local_zone.hpp"
#include "utils/user_dirs.hpp"

namespace qm::tools_workstreams {

namespace {

// This program is the life-archive edition; the week ahead runs only in the
// life-areas one, so its plans are refused here and their answers still read.
constexpr vault_edition::Edition kProgramEdition = vault_edition::Edition::Quillmere;
// The same edition as above, in the separate enum that the area, workstream and wake-up calls
// take.
constexpr product_editions::Edition kProgramProduct = product_editions::Edition::Quillmere;

// Sent with each proposal, so the agent learns from the answer itself that the events wait for a
// second call.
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

// The week is settled or proposed under the `edition` passed in, so a caller can run the tool for
// an edition other than this program's.
ToolOutcome week_ahead_calendar_in(vault_edition::Edition edition, const McpServer& server,
                                   WeekAheadCalendarParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  const std::string today = local_zone::today_text();
  const auto now = utc_time::now();
  const std::string action(unicode::trim_white_space(p.action));
  const std::string week(unicode::trim_white_space(p.week));
  // This branch returns before `events`, `calendar` and the questions folder are touched; settling
  // needs just the week and today's date.
  if (action == "approved") {
    auto approved = week_ahead::settle_week_plan(*vault, edition, week, today);
    if (!approved) return refusal(approved.error().display());
    return pretty(codec::to_value(*approved));
  }
  if (action != "propose") return refusal(fmt::format("`action: {}` is `propose` or `approved`", action));
  std::vector<week_ahead::CalendarEvent> events;
  // Null means no events and gives an empty list; a value that does not decode as a list of events
  // is refused with the decoder's message.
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
  // With no card the `card` key is still present and holds null.
  return pretty({{"card", proposal->card ? nlohmann::json(proposal->card->string()) : nlohmann::json()},
                 {"next", kNext},
                 {"plan", codec::to_value(proposal->plan)}});
}

ToolOutcome list_areas(const McpServer& server, ListAreasParams params) {
  return list_areas_in(kProgramProduct, server, std::move(params));
}

ToolOutcome list_areas_in(product_editions::Edition edition, const McpServer& server, ListAreasParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // Stays empty when the home folder cannot be found; the view is built all the same.
  std::optional<std::filesystem::path> home;
  if (auto dir = user_dirs::home_dir()) home = std::filesystem::path(*dir);
  // A missing or blank `set` is passed on as empty text.
  const auto view = areas_view::build(*vault, edition, home, unicode::trimmed_or_none(p.set).value_or(""));
  return tool_outcome::text(codec::to_json(view, codec::JsonStyle::Pretty));
}

ToolOutcome create_workstream(const McpServer& server, CreateWorkstreamParams params) {
  return create_workstream_in(kProgramProduct, server, std::move(params));
}

ToolOutcome create_workstream_in(product_editions::Edition edition, const McpServer& server,
                                 CreateWorkstreamParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  const std::string name = unicode::trimmed_or_none(p.name).value_or("");
  // A missing or blank name turns the call into a listing: nothing is made, and the other
  // arguments are ignored.
  if (name.empty()) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& summary : areas_view::list_workstreams(*vault, edition))
      all.push_back(codec::to_value(summary));
    return pretty({{"workstreams", all}});
  }
  const auto now = wakeups::local_now();
  const std::string wake_at = unicode::trimmed_or_none(p.wake_at).value_or("");
  const std::string repeat = unicode::trimmed_or_none(p.wake_repeat).value_or("");
  // The wake time in words, stored in the request for the new workstream. With `wake_at` W, no
  // repeat or `once` gives `once, W`, and a repeat of `daily` gives `daily, from W`. Without
  // `wake_at` it stays empty, and a `wake_repeat` given alone has no effect.
  std::optional<std::string> wake;
  if (!wake_at.empty())
    wake = repeat.empty() || repeat == "once" ? fmt::format("once, {}", wake_at)
                                              : fmt::format("{}, from {}", repeat, wake_at);
  workstream_notes::NewWorkstream request{name,      p.title.value_or(""), p.purpose.value_or(""),
                                          p.area.value_or(""), wake,       local_zone::today_text()};
  // Has to come before the booking, which uses the name and folder of the finished workstream and
  // is given a rule that looks the workstream up.
  auto made = workstream_notes::create_workstream(*vault, edition, request);
  if (!made) return refusal(made.error().display());
  // Remains null when no wake time was asked for, and is answered as such under `wake`.
  nlohmann::json booked_value;
  if (wake) {
    const std::filesystem::path folder = *vault;
    // The first rule accepts just the cadence `workstream`; the second asks whether the named
    // workstream exists in this vault and edition. The second captures local variables by
    // reference, so `rules` must not be kept beyond this block.
    wakeups::BookingRules rules{[](std::string_view cadence) { return cadence == "workstream"; },
                                [&](std::string_view map) { return workstream_jobs::workstream_exists(folder, edition, map); }};
    wakeups::BookingRequest booking{
        wake_at,
        p.wake_repeat.value_or(""),
        "workstream",
        made->name,
        fmt::format("Your wake time: do this workstream's regular work as its charter says ({}/CHARTER.md).",
                    made->folder),
        "create_workstream"};
    // A refused booking does not undo the workstream. The error therefore names the folder already
    // made, so the caller knows that only the wake-up is lacking.
    auto booked = wakeups::book_wakeup(*vault, edition, booking, now, rules);
    if (!booked)
      return refusal(fmt::format("The workstream is made ({}), but its wake-up was refused: {}", made->folder,
                                 booked.error().display()));
    booked_value = codec::to_value(*booked);
  }
  return pretty({{"next", fmt::format("Give it a job with `tool workstream_job workstream={}`; its session starts "
                                      "with the job.",
                                      made->name)},
                 {"wake", booked_value},
                 {"workstream", codec::to_value(*made)}});
}

ToolOutcome workstream_job(const McpServer& server, WorkstreamJobParams params) {
  return workstream_job_in(kProgramProduct, server, std::move(params));
}

ToolOutcome workstream_job_in(product_editions::Edition edition, const McpServer& server, WorkstreamJobParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  const std::string name(unicode::trim_white_space(p.workstream));
  workstream_jobs::NewJob job{name, std::move(p.title), std::move(p.job), "a session", local_zone::today_text()};
  // The job is written before the session is started because the message to the session quotes the
  // path returned here.
  auto path = workstream_jobs::write_job(*vault, edition, job);
  if (!path) return refusal(path.error().display());
  auto started = tools_rounds::start_round(
      server, TriggerDreamerParams{"workstream", std::nullopt,
                                   fmt::format("A new job is in your queue: `{}`. Work it as your charter says.", *path),
                                   name});
  if (!started) return std::move(started.error());
  // The start can also answer without an error and still not have started. That becomes a tool
  // error text, not an RPC error, and it says that the job is already written.
  if (!started->started)
    return tool_outcome::error_text(fmt::format(
        "The job is written ({}), but the workstream's session did not start: {}", *path, started->said));
  return tool_outcome::text(fmt::format("Job written: {}. {}", *path, started->said));
}

}  // namespace qm::tools_workstreams
