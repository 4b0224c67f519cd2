#pragma once
// When the household-money edition's bills round runs: some nights it only
// looks (mail, notifications, the due dates in the bills note), some nights
// it acts (signs in once and pays what is approved), most nights nothing.

#include <chrono>
#include <optional>
#include <span>

namespace qm::bills_cadence {

enum class BillsCheck { Look, Act, Skip };

/// The days of the last look and the last act.
struct BillsState {
  std::optional<std::chrono::year_month_day> last_look;
  std::optional<std::chrono::year_month_day> last_act;
};

/// The act cadence when the bills note sets none.
inline constexpr int kDefaultCheckEveryDays = 14;

/// Tonight's check: a look today skips; without an act yet, look; an act
/// today skips; an act every `check_every_days` (1 to 60); an act when a due
/// date's three-day mark fell after the last act and on or before today;
/// else look.
BillsCheck check_due(std::chrono::year_month_day today, const BillsState& state,
                     std::span<const std::chrono::year_month_day> due_dates, int check_every_days);

}  // namespace qm::bills_cadence
