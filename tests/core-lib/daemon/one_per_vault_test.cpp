#include "daemon/one_per_vault.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_env.hpp"

namespace qm::one_per_vault {
namespace {
namespace fs = std::filesystem;

class ProcessTableTest : public test::TempEnvTest {};

// A process table read while processes come and go: one whose entries are
// already gone, one whose stat is cut short or not what it should be. The
// scan answers what it could read and never throws.
TEST_F(ProcessTableTest, ProcessesThatEndWhileReadKeepWhatWasRead) {
  fs::path proc = root() / "proc";
  write_file(proc / "uptime", "1000.50 2000.00\n");
  std::string stat_fields;
  for (int i = 4; i <= 22; ++i)  // field 3 is the state
    stat_fields += i == 22 ? " 50000" : " 0";
  write_file(proc / "100/stat", "100 (quillmere daemon) S" + stat_fields + " 0 0\n");
  write_file(proc / "100/cmdline", std::string("quillmere_daemon\0daemon\0", 24));
  fs::create_symlink("/opt/qm/quillmere_daemon", proc / "100/exe");
  fs::create_symlink("/vault/agent-cwd", proc / "100/cwd");
  fs::create_directories(proc / "200");  // ended: its entries are gone
  write_file(proc / "300/stat", "300 (cut");
  write_file(proc / "400/stat", "400 (x)");
  fs::create_directories(proc / "self");

  auto table = snapshot(proc);
  ASSERT_EQ(table.size(), 4u);
  std::sort(table.begin(), table.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  EXPECT_EQ(table[0].pid, 100);
  EXPECT_EQ(table[0].running_secs, 500u);
  EXPECT_TRUE(is_candidate(table[0], 1, "/opt/qm/quillmere_daemon", "/vault/agent-cwd/"));
  for (size_t i = 1; i < table.size(); ++i) {
    EXPECT_FALSE(table[i].exe);
    EXPECT_TRUE(table[i].args.empty());
    EXPECT_EQ(table[i].running_secs, 0u);
  }
  EXPECT_TRUE(snapshot(root() / "no-such-proc").empty());
}

}  // namespace
}  // namespace qm::one_per_vault
