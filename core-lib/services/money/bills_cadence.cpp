/*
 * Decides whether a day calls for a bills look, a bills act or nothing, and stores when each last
 * happened. The decision combines the saved state with the interval and the due dates read from
 * the Markdown plan, and an approved bill can then raise a look to an act. Unreadable input falls
 * back to a default or is left out instead of raising an error: a bad interval gives the default,
 * a bad state file counts as empty, and a bad due date is skipped. The chosen check also selects
 * the instruction text for the round.
 */
#include "services/money/bills_cadence.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "decisions/life_periods.hpp"
#include "decisions/money_round.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_edition.hpp"

namespace qm::bills_cadence {
namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

namespace {

// bills-check.json as written: dates as "YYYY-MM-DD" texts.
struct BillsStateFile {
  std::optional<std::string> last_look;
  std::optional<std::string> last_act;
};

std::optional<year_month_day> dashed_date(std::string_view text) {
  const auto date = life_periods::parse_ymd(text);
  if (!date) return std::nullopt;
  const year_month_day ymd{std::chrono::year(date->year), std::chrono::month(date->month),
                           std::chrono::day(date->day)};
  // Refuses days that do not exist, such as 2024-02-30, before they can reach the day arithmetic.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::optional<unsigned> digits(std::string_view text) {
  unsigned value = 0;
  // Signs, spaces and empty text are refused here. A number too large for the type is caught by
  // the conversion's error code below.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "03.05.2024": day, month, year.
std::optional<year_month_day> dotted_date(std::string_view text) {
  const std::size_t first = text.find('.');
  // A missing first dot is carried over as the second position, so the one test below covers both
  // cases. Searching from npos + 1 would wrap round to the start of the text.
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto d = digits(text.substr(0, first));
  const auto m = digits(text.substr(first + 1, second - first - 1));
  const auto y = digits(text.substr(second + 1));
  // Day and month may have one digit, but the year needs exactly four. "3.5.2024" is 3 May 2024,
  // whereas "3.5.24" leaves two characters after the second dot and is refused.
  if (!d || !m || !y || text.size() - second - 1 != 4) return std::nullopt;
  const year_month_day ymd{std::chrono::year(static_cast<int>(*y)), std::chrono::month(*m), std::chrono::day(*d)};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// An absent date and an unreadable one both answer none, and only the flag tells them apart. The
// flag is set but not cleared here, so one flag can serve several calls.
std::optional<year_month_day> optional_date(const std::optional<std::string>& text, bool& unreadable) {
  if (!text) return std::nullopt;
  auto date = dashed_date(*text);
  if (!date) unreadable = true;
  return date;
}

// Expects the status already in lower case and cut off before any colon, as due_dates prepares it.
bool unsettled(std::string_view status) {
  return status == "approved" || status == "failed" || status == "found" || status == "asked" || status == "later";
}

}  // namespace
}  // namespace qm::bills_cadence

namespace qm::codec {
// The specialization has to stand before the first JSON call on this type, hence the break between
// the two namespace blocks.
template <>
struct Describe<bills_cadence::BillsStateFile> {
  using R = bills_cadence::BillsStateFile;
  static constexpr std::string_view name = "BillsState";
  // A date that was never recorded is left out of the JSON, and a missing key reads back as none.
  static constexpr auto fields = std::make_tuple(field("last_look", &R::last_look).skip_if_none(),
                                                 field("last_act", &R::last_act).skip_if_none());
};
}  // namespace qm::codec

namespace qm::bills_cadence {

std::string_view check_name(BillsCheck check) {
  switch (check) {
    case BillsCheck::Look: return "Look";
    case BillsCheck::Act: return "Act";
    case BillsCheck::Skip: break;
  }
  return "Skip";
}

BillsCheck check_due(std::chrono::year_month_day today, const BillsState& state,
                     std::span<const std::chrono::year_month_day> due_dates, int check_every_days) {
  // A look made today ends the matter, even when an act would be due. The order of these early
  // exits counts: with no act on record the answer is Look whatever the due dates say, and
  // upgrade_to_act is then the way to an act.
  if (state.last_look == today) return BillsCheck::Skip;
  if (!state.last_act) return BillsCheck::Look;
  if (*state.last_act == today) return BillsCheck::Skip;
  // Day counts, so dates far outside the calendar's range still compare.
  const sys_days now{today};
  const sys_days acted{*state.last_act};
  // Bounds whatever the plan asked for: 0 or -5 becomes 1 day, and 400 becomes 60.
  const int interval = std::clamp(check_every_days, 1, 60);
  if (now >= acted + days(interval)) return BillsCheck::Act;
  for (const auto& due : due_dates) {
    // A bill triggers an act from three days before it is due, unless an act already happened on
    // or after that mark. With an act on 1 May and a bill due on 10 May, the mark is 7 May, so Act
    // is answered from then on. Once an act on 7 May is recorded, the same bill no longer triggers
    // one.
    const sys_days mark = sys_days{due} - days(3);
    if (acted < mark && mark <= now) return BillsCheck::Act;
  }
  return BillsCheck::Look;
}

fs::path bills_plan_path(const fs::path& vault) {
  return money_round::money_path(vault / "Notes" / "money", money_round::MoneyFile::Bills);
}

int read_check_every_days(std::string_view plan) {
  const auto lines = money_round::note_lines(plan);
  // The front matter has to open on the very first line; otherwise the plan is taken to set no
  // interval.
  if (lines.empty() || unicode::trim_white_space(lines[0]) != "---") return kDefaultCheckEveryDays;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (unicode::trim_white_space(line) == "---") break;
    constexpr std::string_view kKey = "check_every_days:";
    // The key has to start the line, so an indented one is ignored. The first match settles the
    // answer, even if its value turns out unreadable.
    if (!line.starts_with(kKey)) continue;
    std::string_view value = unicode::trim_white_space(line.substr(kKey.size()));
    // Removes one surrounding pair of quotes, so "7" in quotes reads as 7. The length test keeps a
    // lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    int days = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), days);
    // The whole value has to be a number: "7 days" stops after the 7 and gives the default, as
    // does a number that overflows. Zero and negative values pass through, and check_due bounds
    // them.
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return kDefaultCheckEveryDays;
    return days;
  }
  return kDefaultCheckEveryDays;
}

std::vector<year_month_day> due_dates(std::string_view plan) {
  std::vector<year_month_day> dates;
  const auto lines = money_round::note_lines(plan);
  // The loop has no step of its own: a table jumps to the line after it, and any other line moves
  // on by one.
  for (std::size_t i = 0; i < lines.size();) {
    const auto table = money_round::read_table(lines, i);
    if (!table) {
      ++i;
      continue;
    }
    i = table->next_line;
    const auto due = money_round::column_index(*table, "due");
    const auto status = money_round::column_index(*table, "status");
    if (!due || !status) continue;
    for (const auto& row : table->rows) {
      // A row too short to have a status gets an empty cell, which does not count as unsettled, so
      // the row is skipped.
      const std::string_view cell = *status < row.size() ? std::string_view(row[*status]) : std::string_view();
      // Only the word before a colon counts, so "Approved: by phone" becomes "approved". Without a
      // colon the whole cell is used.
      const std::string words = unicode::to_lower(unicode::trim_white_space(cell.substr(0, cell.find(':'))));
      if (!unsettled(words) || *due >= row.size()) continue;
      const std::string_view text = unicode::trim_white_space(row[*due]);
      // The dashed form is tried first, then the dotted one. A cell that fits neither adds
      // nothing, and equal dates stay in the list, which does no harm because check_due needs just
      // one match.
      if (auto date = dashed_date(text)) dates.push_back(*date);
      else if (auto dotted = dotted_date(text)) dates.push_back(*dotted);
    }
  }
  return dates;
}

BillsCheck upgrade_to_act(BillsCheck check, std::string_view plan) {
  // Only a Look can be raised. A Skip has to stay, or an approved bill would start another round
  // on a day that already had one.
  if (check != BillsCheck::Look) return check;
  for (const auto& bill : money_round::read_bills(plan))
    if (bill.status == money_round::BillStatus::Approved) return BillsCheck::Act;
  return check;
}

// Anything but Act gets the LOOK text, Skip included, so call this only for a check that starts a
// round.
std::string check_text(BillsCheck check, year_month_day today, int every) {
  if (check == BillsCheck::Act)
    return fmt::format(
        "## Tonight is a bills ACT check ({})\n\nThe daemon started this round for the bills check (bills plan §2.6, "
        "every {} days or sooner when a bill is due). Start with **one sign-in card and nothing else** for the bank "
        "that holds the e-invoices, then run the bills pass as the skill says (*Bills: seen before they are due*), "
        "and pay every bill whose OK still holds, as *Paying a bill* says: one sign-in for all of them, each checked "
        "against the bank's own summary before it is sent.",
        utc_time::date_text(today), every);
  return fmt::format(
      "## Tonight is a bills LOOK ({})\n\nThe daemon started this round for the bills check (bills plan §2.6). Look "
      "only at what needs no bank sign-in: mail, the digital mailboxes' notifications, and the due dates already in "
      "`Notes/money/bills.md`. Update `bills.md` and `bills/` with anything new. **Do not raise a sign-in card and do "
      "not open a bank** tonight; the next act check does that. If nothing is new, end the run without a card.",
      utc_time::date_text(today));
}

fs::path bills_state_path(const fs::path& vault) { return vault_edition::app_state_dir(vault) / "bills-check.json"; }

BillsState read_bills_state(const fs::path& vault) {
  auto text = file_text::read_all(bills_state_path(vault));
  // A missing file is the normal first run. The empty state makes check_due answer Look, so lost
  // state leads to a look and not straight to an act.
  if (!text) return {};
  auto file = codec::from_json<BillsStateFile>(*text);
  if (!file) return {};
  bool unreadable = false;
  // Braced initializers run from left to right and both calls share the flag, so either date can
  // mark the state unreadable.
  BillsState state{optional_date(file->last_look, unreadable), optional_date(file->last_act, unreadable)};
  // One bad date discards both, so a half-read state is never used.
  if (unreadable) return {};
  return state;
}

Status write_bills_state(const fs::path& vault, const BillsState& state) {
  // The file is replaced as a whole, so a date left empty here is lost from disk. To record a new
  // look, carry last_act over from the state read before.
  BillsStateFile file;
  if (state.last_look) file.last_look = utc_time::date_text(*state.last_look);
  if (state.last_act) file.last_act = utc_time::date_text(*state.last_act);
  return atomic_write::write_file_atomic(bills_state_path(vault), codec::to_json(file, codec::JsonStyle::Pretty));
}

}  // namespace qm::bills_cadence
