// GET /prerequisites over a real server, with the agent stand-ins first on
// PATH: the configured agent's program and tmux, each found and where.

#include "daemon/routes/prerequisites.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "core-lib/integrations/agent_session_fixture.hpp"
#include "daemon/routes.hpp"

namespace qm::routes_prerequisites {
namespace {

class PrerequisitesRoute : public test::AgentSessionTest {};

TEST_F(PrerequisitesRoute, ListsTheAgentAndTmuxAsInstalled) {
  auto started = routes::start_server(DaemonState::create(), http::ServerOptions{});
  ASSERT_TRUE(started) << started.error().display();
  auto reply = test::http_call((*started)->port(), test::HttpCall{"GET", "/prerequisites", {}, {}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto value = codec::parse_json_value(reply.body);
  ASSERT_TRUE(value && value->contains("tools")) << reply.body;
  const auto& tools = (*value)["tools"];
  // The size must hold before going on: the checks below index the array through a const
  // reference, where an index past the end is undefined behaviour.
  ASSERT_EQ(tools.size(), 2u) << reply.body;
  EXPECT_EQ(tools[0]["id"], "claude");
  EXPECT_EQ(tools[1]["id"], "tmux");
  for (const auto& tool : tools) {
    EXPECT_EQ(tool["status"], "installed") << tool.dump();
    ASSERT_TRUE(tool.contains("path")) << tool.dump();
    EXPECT_TRUE(std::filesystem::path(tool["path"].get<std::string>()).is_absolute());
    for (const char* key : {"label", "install_hint", "install_note", "install_url"})
      EXPECT_TRUE(tool[key].is_string()) << key;
  }
  EXPECT_EQ(tools[0]["path"], std::string(QM_AGENT_STANDIN_DIR) + "/claude");
}

}  // namespace
}  // namespace qm::routes_prerequisites
