// The real daemon on a vault made here, with rollups switched on: the
// watcher creates the notes of the days that hold a memo and a photo, the
// processor fills day, week, month and year, the reconciler releases a day
// claimed long ago so the processor finishes it too, and an unreadable note
// in the days folder holds nothing up; the life screens read the notes.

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

class RollupsDaemonTest : public test::TempEnvTest {
 protected:
  fs::path notes() const { return root() / "vault/Notes"; }
  bool is_done(const std::string& rel) {
    std::error_code ec;
    if (!fs::exists(notes() / rel, ec)) return false;
    return test::read_file(notes() / rel).find("\nrollup_status: done\n") != std::string::npos;
  }
};

TEST_F(RollupsDaemonTest, TheWorkersWriteTheRollupsOfTheArchiveAndMendAnAbandonedClaim) {
  auto config = app_config::default_app_config();
  config.quillmere_path = (root() / "vault").string();
  config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
  config.active_identity_id = "me";
  AppFeatures features;
  features.generate_rollups = true;
  config.features = features;
  ASSERT_TRUE(config_service::write_config_file(config));
  write_file("vault/Registry/me/voice/2024-01-15-memo.md",
             "---\nidentity: me\ncaptured_at: 2024-01-15T09:30:00Z\nstatus: done\naudio_status: done\nmedia_type: audio\n"
             "transcription: buy milk\n---\n");
  write_file("vault/Registry/me/photos/2024/harbour.md",
             "---\nidentity: me\ncaptured_at: 2024-01-15T10:00:00Z\nstatus: done\nvisual_status: done\ncaption: The harbour\n---\n");
  const auto long_ago = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count() - 700;
  write_file("vault/Notes/life/days/2024/01/16.md",
             fmt::format("---\ntype: daily-rollup\ndate: '2024-01-16'\nperiod: day\nrollup_status: processing\n"
                         "rollup_version: static-v1\nlock: 'elsewhere:1:{}'\ncreated_at: '2024-01-17T04:00:00+00:00'\n"
                         "note: by hand\n---\n\nhalf written\n",
                         long_ago));
  write_file("vault/Notes/life/days/2024/01/01.md", std::string("---\ntype: \xff\xfe\n---\n"));

  test::Daemon daemon({"daemon", "--port", "0"},
                      process::Environment{{{"QM_WORKER_PERIOD_MS", "300"}, {"TZ", "UTC"}}, {}});
  ASSERT_NE(daemon.port(), 0) << daemon.err();

  ASSERT_TRUE(test::eventually([&] { return is_done("life/years/2024.md"); })) << daemon.err();
  const std::string day = test::read_file(notes() / "life/days/2024/01/15.md");
  EXPECT_NE(day.find("# Daily Entry - Monday, January 15, 2024\n\n## Hour by Hour Timeline"), std::string::npos) << day;
  EXPECT_NE(day.find("### Voice Memos (1)\n- [09:30 - buy milk](../Registry/me/voice/2024-01-15-memo.md)\n"),
            std::string::npos)
      << day;
  EXPECT_NE(day.find("### Photos (1)\n- 10:00 - The harbour\n  ![](../Registry/me/photos/2024/harbour.jpg)\n"),
            std::string::npos)
      << day;
  // The week counts its days' notes: it settles once the day holds both.
  EXPECT_TRUE(test::eventually([&] {
    return test::read_file(notes() / "life/weeks/2024/W03.md")
               .find("- [Monday, Jan 15](life/days/2024/01/15.md) - 2 captures\n") != std::string::npos;
  })) << test::read_file(notes() / "life/weeks/2024/W03.md");
  EXPECT_NE(test::read_file(notes() / "life/months/2024/01.md").find("- [Week 3](life/weeks/2024/W03.md) \n"),
            std::string::npos);
  EXPECT_NE(test::read_file(notes() / "life/years/2024.md").find("- [January](life/months/2024/01.md) \n"),
            std::string::npos);

  // The abandoned claim was released by the reconciler and then finished,
  // the key written by hand kept.
  ASSERT_TRUE(test::eventually([&] { return is_done("life/days/2024/01/16.md"); })) << daemon.err();
  const std::string mended = test::read_file(notes() / "life/days/2024/01/16.md");
  EXPECT_NE(mended.find("\nnote: by hand\n"), std::string::npos) << mended;
  EXPECT_TRUE(mended.ends_with("---\n\n# Daily Entry - Tuesday, January 16, 2024\n\n*No captures recorded for this day.*\n"))
      << mended;

  // The life screens read the same notes: the month rollup is listed, with
  // no written entry yet; the era of the photo's year is proposed.
  auto months = test::http_get(daemon.port(), "/life/months");
  EXPECT_TRUE(months.body.starts_with(R"({"months":[{"period":"2024-01","has_entry":false,)")) << months.body;
  auto eras = test::http_get(daemon.port(), "/life/era-candidates");
  EXPECT_TRUE(eras.body.starts_with(R"({"eras":[{"date_end":"2024-12","date_start":"2024-01","name":"2024",)"))
      << eras.body;
  EXPECT_EQ(test::http_get(daemon.port(), "/home/narrative").status, 200);
  daemon.signal(SIGTERM);
  EXPECT_TRUE(daemon.wait_exit());
}

}  // namespace
}  // namespace qm
