// POST /vault-sync/plan's answers: the plan, the planner's error, and the
// planning task's own failure, each told apart.

#include <stdexcept>

#include <gtest/gtest.h>

#include "daemon/routes/vault_sync.hpp"

namespace qm {
namespace {

TEST(VaultSyncPlanAnswer, ThePlannersErrorAndTheTasksFailureAreToldApart) {
  auto refused = routes_vault_sync::plan_answer(
      []() -> Result<vault_sync_records::SyncPlan> { return fail("not a git repository"); });
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, R"({"ok":false,"why":"not a git repository"})");

  auto broken = routes_vault_sync::plan_answer(
      []() -> Result<vault_sync_records::SyncPlan> { throw std::runtime_error("boom"); });
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(broken.body.starts_with(R"({"ok":false,"why":"plan task failed: )")) << broken.body;
  EXPECT_NE(broken.body.find("boom"), std::string::npos) << broken.body;
}

}  // namespace
}  // namespace qm
