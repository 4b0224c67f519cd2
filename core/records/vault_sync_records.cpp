/*
 * Settles the derived fields of a sync plan and builds the plan answers; both special failures go
 * through plan_failed.
 */
#include "records/vault_sync_records.hpp"

#include <algorithm>

namespace qm::vault_sync_records {

void settle_plan_counts(SyncPlan& plan) {
  // Counted afresh before the switch, because the Merge case reads it: one Conflict among three
  // files gives 1 and no write.
  plan.conflicts = static_cast<std::uint64_t>(std::ranges::count_if(
      plan.files, [](const PlanEntry& e) { return e.action == PlanAction::Conflict; }));
  switch (plan.kind) {
    case SyncPlanKind::Adopt:
    case SyncPlanKind::FastForward:
      plan.would_write = true;
      break;
    case SyncPlanKind::Merge:
      plan.would_write = plan.conflicts == 0;
      break;
    case SyncPlanKind::NoUpstream:
    case SyncPlanKind::UpToDate:
      plan.would_write = false;
      break;
  }
}

SyncPlanAnswer plan_made(SyncPlan plan) {
  // Positional initialisation: the order must stay ok, plan, why.
  return SyncPlanAnswer{true, std::move(plan), std::nullopt};
}

SyncPlanAnswer plan_without_vault() {
  return plan_failed("no vault configured — nothing to plan for");
}

SyncPlanAnswer plan_failed(std::string why) {
  return SyncPlanAnswer{false, std::nullopt, std::move(why)};
}

SyncPlanAnswer plan_task_failed(std::string_view failure) {
  return plan_failed("plan task failed: " + std::string(failure));
}

}  // namespace qm::vault_sync_records
