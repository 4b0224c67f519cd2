/*
 * Picks the night's check by the first rule that fits, so the order of the tests decides the
 * result.
 */
#include "services/bills_cadence.hpp"

#include <algorithm>

namespace qm::bills_cadence {
using std::chrono::days;
using std::chrono::sys_days;

BillsCheck check_due(std::chrono::year_month_day today, const BillsState& state,
                     std::span<const std::chrono::year_month_day> due_dates, int check_every_days) {
  if (state.last_look == today) return BillsCheck::Skip;
  if (!state.last_act) return BillsCheck::Look;
  if (*state.last_act == today) return BillsCheck::Skip;
  // Day counts, so dates far outside the calendar's range still compare.
  const sys_days now{today};
  const sys_days acted{*state.last_act};
  // A setting of 0 counts as 1 and one of 90 as 60.
  const int interval = std::clamp(check_every_days, 1, 60);
  if (now >= acted + days(interval)) return BillsCheck::Act;
  for (const auto& due : due_dates) {
    // With a bill due on the 20th the mark is the 17th: after an act on the 16th it still calls
    // for one, after an act on the 17th it doesn't.
    const sys_days mark = sys_days{due} - days(3);
    if (acted < mark && mark <= now) return BillsCheck::Act;
  }
  return BillsCheck::Look;
}

}  // namespace qm::bills_cadence
