// The real daemon on a vault made here, with time logs captured, reported
// and rolled up: its workers parse the logs already there and one saved
// while it runs, write the time rollups, create the rollup notes of the
// logged day, and answer the month timeline.

#include <gtest/gtest.h>

#include <thread>

#include "core-lib/daemon/daemon_process.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TimeLogsDaemonTest : public test::TempEnvTest {
 protected:
  fs::path notes() const { return root() / "vault/Notes"; }
};

TEST_F(TimeLogsDaemonTest, TheWorkersTurnTimeLogsIntoFilesRollupsAndAMonth) {
  auto config = app_config::default_app_config();
  config.quillmere_path = (root() / "vault").string();
  config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
  config.active_identity_id = "me";
  AppFeatures features;
  features.capture_time_logs = true;
  features.time_reporting = true;
  features.generate_rollups = true;
  config.features = features;
  ASSERT_TRUE(config_service::write_config_file(config));
  write_file("vault/Notes/time-logs/2024-01-15.md", "start 2024-01-15 09:00\n10:30, wrote\n");

  test::Daemon daemon({"daemon", "--port", "0"}, process::Environment{{{"QM_WORKER_PERIOD_MS", "300"}}, {}});
  const auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();

  const fs::path rollups = notes() / "life/time-tracking-rollups";
  ASSERT_TRUE(test::eventually([&] { return fs::exists(rollups / "by-day/2024-01-15.csv"); })) << daemon.err();
  const std::string day = test::read_file(rollups / "by-day/2024-01-15.csv");
  EXPECT_TRUE(day.find(",9,") != std::string::npos && day.ends_with(",30.0,30.0,1")) << day;
  ASSERT_TRUE(test::eventually([&] { return fs::exists(notes() / "life/days/2024/01/15.md"); })) << daemon.err();
  EXPECT_TRUE(test::eventually([&] { return fs::exists(notes() / "life/years/2024.md"); }));
  EXPECT_TRUE(fs::exists(notes() / "life/months/2024/01.md"));

  // A log saved while the daemon runs is parsed 2 s after its last save.
  write_file("vault/Notes/time-logs/clients/acme.md", "start 2024-01-16 09:00\n09:45, call\n");
  ASSERT_TRUE(test::eventually([&] { return fs::exists(notes() / "parsed-time-logs/clients/acme/data.json"); }))
      << daemon.err();
  ASSERT_TRUE(test::eventually([&] { return fs::exists(rollups / "by-day/2024-01-16.csv"); })) << daemon.err();

  auto month = test::http_get(port, "/life/month-timeline?month=2024-01");
  ASSERT_EQ(month.status, 200);
  EXPECT_TRUE(month.body.starts_with(R"({"ok":true,"month":"2024-01",)")) << month.body;
  daemon.signal(SIGTERM);
  EXPECT_TRUE(daemon.wait_exit());
}

}  // namespace
}  // namespace qm
