// week_ahead_calendar with the tool filter off: the workstreams group is not
// offered by this build, so the body is called through its call handler.

#include <gtest/gtest.h>

#include "mcp/tool_call.hpp"
#include "mcp/tools_week_ahead.hpp"
#include "mcp_fixture.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace {

// Keeps two ways in: `call` goes through the server's list of tools, where this one is missing,
// and `run` goes straight to the body.
class WeekAheadToolTest : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    ASSERT_TRUE(config_service::update_config([](AppConfig& config) -> Status {
      config.active_identity_id = "me";
      return {};
    }));
  }
  ToolOutcome run(const nlohmann::json& args) {
    // Turns the JSON into the parameter record before the body runs, so a missing field is
    // reported here and never reaches the tool.
    return tool_call::with_record<WeekAheadCalendarParams, tools_week_ahead::week_ahead_calendar>(server, args);
  }
};

TEST_F(WeekAheadToolTest, ChecksTheCallAndAnswersTheServicesRefusals) {
  // The arguments are valid, so the refusal can only come from the tool not being offered.
  EXPECT_EQ(rpc_message(call("week_ahead_calendar", R"({"action": "propose", "week": "2026-05-04"})")), "tool not found");
  struct Case {
    nlohmann::json args;
    const char* message;
  };
  // Blanks around `action` and `week` are trimmed, but letter case counts, so "Approved" is
  // refused. nlohmann reads {{"title", "x"}} as an object and not a list, which brings out the
  // complaint about a map.
  const Case cases[] = {
      {{{"action", "Approved"}, {"week", "2026-05-04"}}, "`action: Approved` is `propose` or `approved`"},
      {{{"action", " propose "}, {"week", "2026-05-04"}, {"events", {{"title", "x"}}}},
       "`events` does not read: invalid type: map, expected a sequence"},
      {{{"action", "propose"}, {"week", " 2026-05-04 "}}, "Quillmere does not run workstreams."},
      {{{"action", " approved "}, {"week", " 2026-05-04 "}}, "No additions were proposed for the week of 2026-05-04."},
      {{{"week", "2026-05-04"}}, "failed to deserialize parameters: missing field `action`"},
  };
  for (const auto& c : cases) {
    auto out = run(c.args);
    // Checked fatally first, because std::get throws if the outcome holds something else.
    ASSERT_TRUE(std::holds_alternative<RpcError>(out)) << c.args;
    EXPECT_EQ(std::get<RpcError>(out).code, kRpcInvalidParams);
    EXPECT_EQ(rpc_message(out), c.message) << c.args;
  }
  ASSERT_TRUE(config_service::update_config([](AppConfig& config) -> Status {
    config.quillmere_path.clear();
    return {};
  }));
  // Both arguments are bad as well, so this message shows that the data folder is checked before
  // them.
  EXPECT_EQ(rpc_message(run({{"action", "nonsense"}, {"week", "x"}})), "No data folder configured (quillmere_path is empty)");
}

}  // namespace
}  // namespace qm::test
