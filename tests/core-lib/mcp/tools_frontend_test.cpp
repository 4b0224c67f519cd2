// The bridge tools: explore_path inside the vault and past the guard,
// eval_frontend's not-running answer, and a screenshot of an X display.

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "mcp_fixture.hpp"
#include "utils/process.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;

// Tries the tools that look at folders, the running app and the display. Before each test, SetUp
// prepares the fixture and then holds QM_UNATTENDED_SESSION at nullopt through a ScopedEnv that
// lives as long as the test object. The folder test needs just files under the vault and the home
// folder. The screenshot test starts its own Xvfb, points DISPLAY at it and asks again until a
// picture comes.
class FrontendToolsTest : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attended.emplace("QM_UNATTENDED_SESSION", std::nullopt);
  }
  // Optional because the value is made in SetUp, not when the test object is built. As a member of
  // the derived class it is destroyed before the fixture's own members.
  std::optional<ScopedEnv> attended;
};

TEST_F(FrontendToolsTest, ExploresTheVaultButNoPrivateFolder) {
  write_file(vault / "Notes/day/a.md", "hello");
  // The file lies two levels below Notes, in day, so the depth of 2 is what brings it into the
  // page.
  const std::string page = text(call("explore_path", R"({"path": "Notes", "depth": 2})"));
  EXPECT_NE(page.find("a.md"), std::string::npos) << page;
  auto climbing = call("explore_path", R"({"path": "../.."})");
  EXPECT_TRUE(is_error(climbing));
  // The folder is created first, so that the answer is a refusal and not a complaint about a
  // missing path.
  fs::create_directories(home() / ".ssh");
  auto ssh = call("explore_path", nlohmann::json{{"path", (home() / ".ssh").string()}}.dump());
  EXPECT_TRUE(is_error(ssh));
  EXPECT_TRUE(text(ssh).starts_with("Refused: `")) << text(ssh);
  EXPECT_NE(text(ssh).find("is one of the person's private folders"), std::string::npos);
  EXPECT_EQ(rpc_message(call("eval_frontend", R"({"js": "return document.title"})")),
            "GUI app is not running (no FDA token found). Start the Quillmere app first.");
}

TEST_F(FrontendToolsTest, ScreenshotOfTheDisplay) {
  // This asks whether the two programs can be started at all; their exit status is not looked at.
  if (!process::run("Xvfb", {"-help"}) || !process::run("import", {"-version"}))
    GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed (scripts/install-deps)";
  {
    ScopedEnv no_display("DISPLAY", ":9137");
    auto failed = call("screenshot_frontend");
    EXPECT_TRUE(is_error(failed));
    EXPECT_TRUE(text(failed).starts_with("import failed: ")) << text(failed);
  }
  // A display of our own for the length of the test; the picture is a PNG.
  const std::string display = ":9138";
  auto server_process = process::spawn("Xvfb", {display, "-screen", "0", "320x200x24", "-nolisten", "tcp"});
  ASSERT_TRUE(server_process) << server_process.error().display();
  ScopedEnv on_display("DISPLAY", display);
  // Declared outside the loop so that the last answer, picture or error, is still there to check.
  // A hundred tries with 100 ms between them allow at least ten seconds.
  ToolOutcome shot;
  for (int attempt = 0; attempt < 100; ++attempt) {
    shot = call("screenshot_frontend");
    if (!is_error(shot)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the display is still starting
  }
  // A transport-level RpcError would make std::get throw, so the kind of answer is settled first.
  ASSERT_TRUE(std::holds_alternative<ToolResult>(shot));
  const auto& result = std::get<ToolResult>(shot);
  ASSERT_FALSE(result.is_error) << result.content[0].text;
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(result.content[0].type, "image");
  EXPECT_EQ(result.content[0].mime_type, "image/png");
  // The data is base64 text, so the PNG signature is matched in its encoded form.
  EXPECT_TRUE(result.content[0].data.starts_with("iVBORw0KGgo")) << result.content[0].data.substr(0, 20);
  EXPECT_EQ(tool_outcome::result_to_json(result)["content"][0]["mimeType"], "image/png");
  (void)server_process->kill();
}

}  // namespace
}  // namespace qm::test
