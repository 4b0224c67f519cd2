#pragma once
// When the household-money edition's bills round runs: some nights it only
// looks (mail, notifications, the due dates in the bills note), some nights
// it acts (signs in once and pays what is approved), most nights nothing.
// The bills plan ("Notes/money/bills.md") says how often to act and when
// bills fall due; "bills-check.json" in the vault's hidden app folder keeps
// the last look and the last act.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::bills_cadence {

enum class BillsCheck { Look, Act, Skip };

/// "Look", "Act" or "Skip", as the check's log line shows it.
std::string_view check_name(BillsCheck check);

/// The days of the last look and the last act.
struct BillsState {
  std::optional<std::chrono::year_month_day> last_look;
  std::optional<std::chrono::year_month_day> last_act;
  friend bool operator==(const BillsState&, const BillsState&) = default;
};

/// The act cadence when the bills note sets none.
inline constexpr int kDefaultCheckEveryDays = 14;

/// Tonight's check: a look today skips; without an act yet, look; an act
/// today skips; an act every `check_every_days` (1 to 60); an act when a due
/// date's three-day mark fell after the last act and on or before today;
/// else look.
BillsCheck check_due(std::chrono::year_month_day today, const BillsState& state,
                     std::span<const std::chrono::year_month_day> due_dates, int check_every_days);

/// The bills plan of a vault.
std::filesystem::path bills_plan_path(const std::filesystem::path& vault);

/// The plan's front-matter `check_every_days` (quotes allowed); 14 without
/// front matter, without the line or when it is no whole number.
int read_check_every_days(std::string_view plan);
/// The due dates of the bills still to settle (approved, failed, found,
/// asked, later), from every table with a `due` and a `status` column, in
/// the order of the plan; "YYYY-MM-DD" or "DD.MM.YYYY", others left out.
std::vector<std::chrono::year_month_day> due_dates(std::string_view plan);
/// A look becomes an act when some bill of the plan is approved.
BillsCheck upgrade_to_act(BillsCheck check, std::string_view plan);
/// What the money round is told tonight is; `every` as the plan gives it.
std::string check_text(BillsCheck check, std::chrono::year_month_day today, int every);

/// "bills-check.json" in the vault's hidden app folder.
std::filesystem::path bills_state_path(const std::filesystem::path& vault);
/// The state; both dates empty when the file is missing or does not read.
BillsState read_bills_state(const std::filesystem::path& vault);
/// Two-space JSON, `last_look` then `last_act`, empty dates left out;
/// replaces the file whole.
Status write_bills_state(const std::filesystem::path& vault, const BillsState& state);

}  // namespace qm::bills_cadence
