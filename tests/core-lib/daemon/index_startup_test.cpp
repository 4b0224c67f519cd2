/*
 * Runs init_registry_index twice on one DaemonState over a copied fixture vault and checks the
 * stderr messages, the stage and the item count. The first run must build the index, and the
 * second must find it and have nothing to do.
 */
#include "daemon/lifecycle.hpp"

#include <gtest/gtest.h>

#include "daemon/daemon_state.hpp"
#include "support/test_env.hpp"

namespace qm::lifecycle {
namespace {
namespace fs = std::filesystem;

class IndexStartupTest : public test::TempEnvTest {};

TEST_F(IndexStartupTest, BuildsThenCatchesUpAndPublishes) {
  fs::path vault = root() / "vault";
  // Works on a copy, so nothing the runs change reaches the fixtures.
  fs::copy(fs::path(QM_FIXTURES_DIR) / "registry_vault", vault, fs::copy_options::recursive);
  auto state = DaemonState::create();

  testing::internal::CaptureStderr();
  ASSERT_TRUE(init_registry_index(vault / "Registry", state));
  std::string first = testing::internal::GetCapturedStderr();
  EXPECT_NE(first.find("Initializing registry index...\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Building full index...\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Indexed 6 items\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Scrubbed 1 orphan processing entries\n"), std::string::npos) << first;
  EXPECT_EQ(state->startup_stage.get(), std::nullopt);
  {
    // Holds the registry's mutex while reading the index; the block releases it before the next
    // run.
    std::shared_lock lock(state->registry->mutex);
    ASSERT_TRUE(state->registry->index.has_value());
    EXPECT_EQ(*registry::count_items(*state->registry->index), 6u);
  }

  testing::internal::CaptureStderr();
  ASSERT_TRUE(init_registry_index(vault / "Registry", state));
  std::string second = testing::internal::GetCapturedStderr();
  EXPECT_NE(second.find("Running incremental update...\n"), std::string::npos) << second;
  EXPECT_NE(second.find("Index is up to date\n"), std::string::npos) << second;
  // The orphan entry scrubbed by the first run must not turn up again.
  EXPECT_EQ(second.find("Scrubbed"), std::string::npos) << second;
}

}  // namespace
}  // namespace qm::lifecycle
