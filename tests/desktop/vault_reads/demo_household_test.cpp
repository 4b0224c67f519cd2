// The made-up demo household through the dispatch table: every command that
// would send something on the person's behalf refuses there, and neither the
// card nor the daemon hears of it; its windows add nothing to the tray badge.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/commands_fixture.hpp"
#include "desktop/fake_daemon.hpp"
#include "utils/file_text.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm {
namespace {
using test::error_text;

constexpr const char* kCard = "---\nslug: q-plan\nstatus: open\nquestion: \"Is this right?\"\n---\n\nBody.\n";

class DemoHousehold : public test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    card_ = write_file(vault_ / "Registry/me/questions/q-plan.md", kCard);
    daemon_.answer_post("/questions/attachment", {R"({"ok":true,"path":"x"})"});
    daemon_.answer_post("/bug-report/submit", {R"({"ok":true})"});
    daemon_.start(vault_);
  }
  std::filesystem::path card_;
  test::FakeDaemon daemon_;
};

TEST_F(DemoHousehold, CommandsThatWouldSendRefuseAndTouchNothing) {
  write_file(vault_ / ".coinwise/demo-household", "");
  const std::pair<const char*, nlohmann::json> refusing[] = {
      {"answer_question", {{"slug", "q-plan"}, {"text", "yes"}, {"attachments", {"Media/a.png"}}}},
      {"dismiss_question", {{"slug", "q-plan"}, {"reason", "old"}}},
      {"send_back_question",
       {{"slug", "q-plan"}, {"send", {{"reasons", {"broken"}}, {"to_team", true}}}, {"attachments", {"a.png"}}}},
      {"attach_file", {{"card", "q-plan"}, {"name", "a.png"}, {"bytes", {1, 2}}}},
  };
  for (const auto& [name, payload] : refusing)
    EXPECT_EQ(error_text(call(name, payload)), fmt::format("{}: this is the made-up household, so nothing is sent", name));
  EXPECT_EQ(*file_text::read_all(card_), kCard);
  EXPECT_TRUE(daemon_.received().empty());
  // What the person gets wrong is still said first.
  EXPECT_EQ(error_text(call("answer_question", {{"slug", "q-plan"}, {"text", " "}})), "nothing was typed");
}

TEST_F(DemoHousehold, OnlyTheMarkerFileMakesAVaultTheHousehold) {
  std::filesystem::create_directories(vault_ / ".coinwise/demo-household");
  EXPECT_EQ(*call("dismiss_question", {{"slug", "q-plan"}}), "0");
  EXPECT_EQ(error_text(call("attach_file", {{"card", "q-plan"}, {"name", "a.png"}, {"bytes", {1}}})), "<no error>");
  EXPECT_EQ(daemon_.received().size(), 1u);
}

TEST_F(DemoHousehold, TheTrayBadgeLeavesTheHouseholdsWindowsOut) {
  const auto open = [&](const std::filesystem::path& vault, const char* slug) {
    write_file(vault / "Registry/me/questions" / fmt::format("{}.md", slug),
               fmt::format("---\nslug: {}\nstatus: open\n---\n", slug));
  };
  const auto other = root() / "Other";
  const auto demo = root() / "Demo";
  open(other, "a");
  open(other, "b");
  open(demo, "c");
  write_file(demo / ".coinwise/demo-household", "");
  EXPECT_EQ(vault_reads::badge_count(vault_, {other, demo}), 3u);
  // The default vault counts even when it is the household.
  write_file(vault_ / ".coinwise/demo-household", "");
  EXPECT_EQ(vault_reads::badge_count(vault_, {}), 1u);
}

}  // namespace
}  // namespace qm
