// The commands behind the year strip and the month story: the years with
// their months, one year's written text, and the months a story can be told
// for with the month it opens at (from the daemon's months and the index's
// counts of what each month holds).

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/debug_text.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "decisions/story_plan.hpp"
#include "registry/read_only.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of qm_story.
struct StoryArgs {
  // Must have the form "YYYY-MM". It is the cut-off: qm_story lists and opens only months before
  // it.
  std::string now;
};

/// The arguments of qm_life_year.
struct LifeYearArgs {
  std::string year;
};

}  // namespace
}  // namespace qm::command_handler

// An explicit specialisation has to sit in a namespace that encloses the template and be declared
// before its first use, so command_handler is closed here and reopened below.
template <>
struct qm::codec::Describe<qm::command_handler::StoryArgs> {
  static constexpr std::string_view name = "StoryArgs";
  static constexpr auto fields = std::make_tuple(
      field("now", &command_handler::StoryArgs::now));
};

template <>
struct qm::codec::Describe<qm::command_handler::LifeYearArgs> {
  static constexpr std::string_view name = "LifeYearArgs";
  static constexpr auto fields = std::make_tuple(
      field("year", &command_handler::LifeYearArgs::year));
};

namespace qm::command_handler {
namespace {

using command_table::NoArgs;
using Json = nlohmann::ordered_json;

/// Every month the index holds something in, ascending; none without an index.
Result<std::optional<std::vector<story_plan::MonthCount>>> month_counts(const std::filesystem::path& vault) {
  auto index = QM_TRY(vault_reads::open_index(vault));
  // No index and an index without rows are kept apart: the first gives an empty optional, the
  // second an empty vector. qm_story reports the difference as "index".
  if (!index) return std::optional<std::vector<story_plan::MonthCount>>();
  const auto rows = QM_TRY(registry::month_type_counts(*index));
  // Several rows can name the same month, one for each item type. The map merges them under one
  // key and keeps the keys sorted, which gives the ascending order of the result.
  std::map<std::string, story_plan::MonthCount> months;
  for (const auto& row : rows) {
    // Must come before the narrowing cast below, where 4294967296 would turn into 0 and -1 into
    // 4294967295.
    if (row.count < 0 || row.count > UINT32_MAX)
      return fail(fmt::format("a count of {} items in {} is out of range", row.count, row.month));
    auto& month = months[row.month];
    month.month = row.month;
    const auto n = static_cast<std::uint32_t>(row.count);
    // Photos and videos share one sum: 3 photos and 2 videos in a month give media 5. A type not
    // named here goes to other, so a new item type is still counted.
    if (row.item_type == "photo" || row.item_type == "video")
      month.media += n;
    else if (row.item_type == "voice_memo")
      month.voice += n;
    else
      month.other += n;
  }
  std::vector<story_plan::MonthCount> out;
  for (auto& [_, month] : months) out.push_back(std::move(month));
  return std::optional(std::move(out));
}

// Joins two sources, the months the daemon has written entries for and the months the index holds
// items in. Only a bad month argument or a failing index read ends the command with an error.
Answer qm_story(CommandContext& ctx, const StoryArgs& args) {
  const std::string now = args.now;
  // The comparisons with now below are plain text comparisons. They follow the calendar only
  // because year and month have fixed widths, so the form is checked first.
  QM_TRY(check_month(now));
  // The daemon's months are a help, not a need: without them the index's
  // counts still give the months and where to open.
  Json daemon_months = Json::array();
  // Each test guards the next one. When one fails, daemon_months stays an empty array and the
  // command goes on.
  if (auto answer = daemon_link::read_answer(daemon_link::daemon_get(ctx.vault, "/life/months"));
      answer && answer->is_object() && answer->contains("months") && (*answer)["months"].is_array())
    daemon_months = std::move((*answer)["months"]);
  std::set<std::string> written;
  // Only the boolean true counts as written: a missing "has_entry" reads as null, and 1 or "true"
  // does not match either. is_object comes first because value() throws on anything else.
  for (const auto& m : daemon_months)
    if (m.is_object() && m.value("has_entry", Json()) == Json(true) && m.contains("period") && m["period"].is_string())
      written.insert(m["period"].get<std::string>());
  const auto counted = QM_TRY(month_counts(ctx.vault));
  const std::vector<story_plan::MonthCount> counts = counted.value_or(std::vector<story_plan::MonthCount>{});
  // A month known to both sources appears once, and the set's order makes the early break in the
  // loop below valid.
  std::set<std::string> all(written);
  for (const auto& c : counts) all.insert(c.month);

  Json months = Json::array();
  for (const auto& period : all) {
    // The current month is left out too: with now "2024-03" the list ends at "2024-02".
    if (period >= now) break;
    Json title = nullptr;
    // The first daemon entry for the period decides the title. A month known only from the index
    // keeps null.
    for (const auto& m : daemon_months)
      if (m.is_object() && m.contains("period") && m["period"] == period) {
        if (m.contains("title")) title = m["title"];
        break;
      }
    months.push_back(Json{{"period", period},
                          {"name", story_plan::month_label(period)},
                          {"written", written.contains(period)},
                          {"title", std::move(title)}});
  }
  const auto opened_by_counts = story_plan::opening_month(counts, now);
  Json opening = nullptr;
  // lower_bound finds the first written month not before now, so the one in front of it is the
  // latest earlier one. With "2024-01" and "2024-03" written and now "2024-03", that is "2024-01".
  // At begin() there is none to step back to, and the counts decide.
  if (auto last_written = written.lower_bound(now); last_written != written.begin())
    opening = *std::prev(last_written);
  else if (opened_by_counts)
    opening = *opened_by_counts;
  Json out;
  out["index"] = counted.has_value();
  out["months"] = std::move(months);
  out["opening"] = std::move(opening);
  // Looks at the counts alone, not at the written months, and has a fallback, so it holds a month
  // even where "opening" is null.
  out["first_month"] = opened_by_counts.value_or(story_plan::shift_month(now, -1));
  return out;
}

// Adds a "name" to the months inside the daemon's own answer and returns the rest unchanged. Here
// the daemon is needed: its failure is the command's failure.
Answer qm_life_years(CommandContext& ctx, const NoArgs&) {
  auto answer = QM_TRY(daemon_link::read_answer(daemon_link::daemon_get(ctx.vault, "/life/years")));
  if (answer.is_object() && answer.contains("years") && answer["years"].is_array())
    for (auto& year : answer["years"]) {
      if (!year.is_object() || !year.contains("months") || !year["months"].is_array()) continue;
      for (auto& month : year["months"]) {
        // An empty slot becomes an object with an empty name instead of being dropped, so the
        // months after it keep their positions.
        if (month.is_null()) {
          month = Json{{"name", ""}};
          continue;
        }
        if (!month.is_object()) continue;
        if (!month.contains("period") || !month["period"].is_string()) {
          month["name"] = "";
          continue;
        }
        const auto period = month["period"].get<std::string>();
        const std::string label = story_plan::month_label(period);
        // Keeps the label up to its first space, so "March 2024" would give "March". Without a
        // space, find returns npos and substr keeps the whole label. A period that does not parse
        // keeps its full label.
        month["name"] = story_plan::parse_year_month(period) ? label.substr(0, label.find(' ')) : label;
      }
    }
  return answer;
}

Answer qm_life_year(CommandContext& ctx, const LifeYearArgs& args) {
  const std::string year = args.year;
  // Four digits need no escaping, so the year can be appended to the route as it is.
  if (year.size() != 4 || !ascii::all_digits(year))
    return fail(fmt::format("not a year: {}", debug_text::quoted(year)));
  auto reply = daemon_link::daemon_get(ctx.vault, "/life/years/" + year);
  // Must run before read_answer, which would turn the 404 into an ordinary failure. A year the
  // daemon does not know is answered with null.
  if (!reply && daemon_link::answered_not_found(reply.error())) return nullptr;
  const auto answer = QM_TRY(daemon_link::read_answer(reply));
  const bool object = answer.is_object();
  Json out;
  out["period"] = year;
  // answer is const, and operator[] on a const object must not be given a missing key, hence
  // contains before each read. An answer that is not an object still yields all five fields, with
  // null, false or empty text.
  out["title"] = object && answer.contains("title") ? answer["title"] : Json(nullptr);
  out["edited"] = object && answer.contains("edited") && answer["edited"].is_boolean() && answer["edited"].get<bool>();
  out["text"] = object && answer.contains("body") && answer["body"].is_string()
                    ? story_plan::year_text(answer["body"].get<std::string>())
                    : std::string();
  out["path"] = object && answer.contains("path") ? answer["path"] : Json(nullptr);
  return out;
}

}  // namespace

// Tests the shape, not the range of the month number. The length comes first, so text[4] and both
// substr calls stay inside the text; "2024-3" already fails there.
Status check_month(std::string_view text) {
  if (text.size() == 7 && text[4] == '-' && ascii::all_digits(text.substr(0, 4)) &&
      ascii::all_digits(text.substr(5)))
    return {};
  return fail(fmt::format("not a month: {}", debug_text::quoted(text)));
}

std::span<const command_table::Command> story_commands() {
  using namespace command_table;
  // Static because the returned span only points at the array and does not own it.
  static constexpr Command kCommands[] = {
      command<qm_story>("qm_story", kBack),
      command<qm_life_years>("qm_life_years", kBack),
      command<qm_life_year>("qm_life_year", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
