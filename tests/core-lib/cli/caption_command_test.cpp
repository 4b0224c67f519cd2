// The `caption` command against the model server stand-in: the caption on
// standard output, the status lines on standard error, and the texts of a
// missing file or model.

#include "cli/caption_command.hpp"

#include <signal.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core-lib/daemon/model_server_ports.hpp"
#include "support/test_env.hpp"
#include "utils/process.hpp"

namespace qm::caption_command {
namespace {
using namespace std::chrono_literals;

TEST(CaptionModelNames, LatestTagsAreTakenOutInOnePass) {
  EXPECT_EQ(strip_latest_tag("llava:latest"), "llava");
  EXPECT_EQ(strip_latest_tag("moondream:1.8b"), "moondream:1.8b");
  // Both tags go: "a", ":latest", ":latest", "b" leaves "ab".
  EXPECT_EQ(strip_latest_tag("a:latest:latestb"), "ab");
  // Taking out the middle ":latest" joins ":lat" and "est" into a new ":latest", which stays
  // because the result is not scanned again.
  EXPECT_EQ(strip_latest_tag(":lat:latestest"), ":latest");
}

// The ports exist from the start but the server only after start_server, so a test can first run
// against a server that is down. server_ is declared after ports_ and is therefore destroyed
// before them.
class CaptionCommandTest : public test::TempEnvTest {
 protected:
  void start_server() { server_.emplace(ports_); }

  test::ModelServerPorts ports_;
  std::optional<test::StandinModelServer> server_;
};

TEST_F(CaptionCommandTest, AnImageIsCaptionedWithTheStatusOnStandardError) {
  const auto image = root() / "red.png";
  auto made = process::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x48",
                                      "-frames:v", "1", image.string()});
  ASSERT_TRUE(made && made->status.success());

  std::ostringstream out, err;
  // The three status lines are written before the file is looked for, so err holds them although
  // the run is refused.
  auto missing = run({root() / "none.png", "moondream:1.8b", "Say it."}, out, err);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Input file not found: " + (root() / "none.png").string());
  EXPECT_EQ(err.str(), "Captioning: " + (root() / "none.png").string() +
                           "\nModel: moondream:1.8b\nPrompt: Say it.\n");

  // The picture exists, so this run passes the file check and stops at the server, which has not
  // been started.
  auto down = run({image, "moondream:1.8b", "Say it."}, out, err);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().display().starts_with("Ollama is not reachable on ")) << down.error().display();

  start_server();
  err.str("");
  // The bare name does not stand for the ":1.8b" tag. The refusal lists the server's models on err
  // and gives the pull command in the error.
  auto unknown = run({image, "moondream", "Say it."}, out, err);
  ASSERT_FALSE(unknown);
  EXPECT_NE(err.str().find("Available models: [\"moondream:1.8b\", \"qwen3:4b\"]\n"), std::string::npos)
      << err.str();
  EXPECT_NE(unknown.error().display().find(
                R"(Model 'moondream' not found. Pull it first with: curl )"),
            std::string::npos);
  EXPECT_TRUE(unknown.error().display().ends_with(R"(/api/pull -d '{"name": "moondream"}')"));

  err.str("");
  auto captioned = run({image, "moondream:1.8b", "Describe this image in detail."}, out, err);
  ASSERT_TRUE(captioned) << captioned.error().display();
  // Only the presence of a caption and its closing line break are checked, not its wording.
  EXPECT_FALSE(out.str().empty());
  EXPECT_TRUE(out.str().ends_with("\n"));
  EXPECT_NE(err.str().find("Image size: "), std::string::npos);
  EXPECT_TRUE(err.str().ends_with("Generating caption...\n\n")) << err.str();
}

}  // namespace
}  // namespace qm::caption_command
