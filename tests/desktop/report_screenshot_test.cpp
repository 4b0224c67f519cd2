// The problem report's picture of the window, through the dispatch table:
// attached, too large or not taken, each an answer and never a refusal.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/commands_fixture.hpp"
#include "utils/base64.hpp"

namespace qm::test {
namespace {

/// A window whose capture gives `picture` (none: nothing).
struct CapturingShell : FakeShell {
  std::optional<std::string> picture;
  void capture_window(std::function<void(std::optional<std::string>)> done) override {
    std::thread([done = std::move(done), p = picture] { done(p); }).detach();
  }
};

class ReportScreenshot : public CommandsTest {
 protected:
  nlohmann::json take(std::optional<std::string> picture) {
    shell.picture = std::move(picture);
    command_handler::CommandHandler handler({held_, health_, shell, vault_, shell.terminal}, command_table::commands());
    std::promise<Settled> got;
    handler.handle("problem_report_screenshot", nlohmann::json::object(), [&](Settled s) { got.set_value(std::move(s)); });
    return answer(got.get_future().get());
  }
  CapturingShell shell;
};

TEST_F(ReportScreenshot, APictureIsAttachedAsBase64UnlessItIsTooLarge) {
  const std::string jpeg = "\xff\xd8\xff\xe0 a small picture";
  EXPECT_EQ(take(jpeg), (nlohmann::json{{"state", "attached"},
                                        {"line", nullptr},
                                        {"note", "Your words, the app's logs and a screenshot of this window are sent."},
                                        {"jpeg_base64", base64::encode(jpeg)}}));
  // 675,003 bytes are 900,004 characters of base64.
  const auto large = take(std::string(675003, 'x'));
  EXPECT_EQ(large["state"], "too_large");
  EXPECT_EQ(large["line"], "The report is too large to send.");
  EXPECT_TRUE(large["jpeg_base64"].is_null());
  const auto none = take(std::nullopt);
  EXPECT_EQ(none["state"], "capture_failed");
  EXPECT_EQ(none["line"], "The screenshot could not be taken.");
  EXPECT_TRUE(none["jpeg_base64"].is_null());
  EXPECT_EQ(take(std::string())["state"], "capture_failed");
}

}  // namespace
}  // namespace qm::test
