// The local agent model's routes: they apply only to the local model
// server's backend, and compare installed names by the ":latest" rule.

#include "daemon/routes/agent_model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {

using nlohmann::json;

// Calls the route functions directly, with a fresh daemon state and no server, and parses the
// reply body as JSON. The backend comes from the saved configuration, so a test saves one before
// it calls a route.
class AgentModelRoutes : public test::TempEnvTest {
 protected:
  json call(http::Response (*route)(routes::RouteContext&, const http::Request&)) {
    routes::RouteContext context{DaemonState::create(), nullptr};
    return json::parse(route(context, http::Request{}).body);
  }
};

TEST_F(AgentModelRoutes, OtherBackendsAreToldTheRoutesDoNotApply) {
  AppConfig config;
  ASSERT_TRUE(config_service::save_config(config));
  EXPECT_EQ(call(routes_agent_model::status_route), (json{{"ok", true}, {"applies", false}, {"backend", "anthropic"}}));
  EXPECT_EQ(call(routes_agent_model::prefetch_route),
            (json{{"ok", true}, {"applies", false}, {"started", false}, {"backend", "anthropic"}}));
}

// The order of arguments matters: the installed name comes first, the wanted one second. Installed
// "llama3:latest" serves a wanted "llama3", but not the other way round, and a tag such as ":8b"
// is never dropped.
TEST(AgentModelNames, LatestMayBeDroppedFromTheInstalledName) {
  EXPECT_TRUE(routes_agent_model::same_model("llama3:latest", "llama3"));
  EXPECT_TRUE(routes_agent_model::same_model("llama3:8b", "llama3:8b"));
  EXPECT_FALSE(routes_agent_model::same_model("llama3", "llama3:latest"));
  EXPECT_FALSE(routes_agent_model::same_model("llama3:8b", "llama3"));
}

}  // namespace
}  // namespace qm
