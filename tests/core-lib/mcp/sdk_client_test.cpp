// The official MCP TypeScript SDK, run by Node, as a real client of
// `quillmere_daemon mcp-server` on the fixture vault (tests/mcp_client).

#include <gtest/gtest.h>

#include "mcp_fixture.hpp"
#include "utils/process.hpp"

namespace qm::test {
namespace {

using SdkClientTest = McpFixture;

TEST_F(SdkClientTest, EveryOfferedToolThroughTheSdk) {
  const auto dir = std::filesystem::path(QM_FIXTURES_DIR).parent_path() / "mcp_client";
  ASSERT_TRUE(std::filesystem::exists(dir / "node_modules" / "@modelcontextprotocol" / "sdk"))
      << "the MCP SDK is not installed: run scripts/install-deps (npm ci in tests/mcp_client)";
  process::RunOptions options;
  options.working_dir = dir;
  options.time_limit = std::chrono::seconds(120);
  auto run = process::run("node", {(dir / "client.mjs").string(), QM_DAEMON_BIN}, options);
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_EQ(run->status.code, 0) << run->stdout_text << run->stderr_text;
  EXPECT_NE(run->stdout_text.find("sdk client: 71 tools checked"), std::string::npos)
      << run->stdout_text;
}

}  // namespace
}  // namespace qm::test
