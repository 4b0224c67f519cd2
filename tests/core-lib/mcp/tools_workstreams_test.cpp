// The week-ahead calendar tool, which this program catalogues but does not
// offer: its body through a server that routes every group, as this program
// runs it (no plans made, answers still read) and as the life-areas edition
// runs it (the answers' exact shape).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "mcp/tools_workstreams.hpp"
#include "mcp_fixture.hpp"
#include "services/agents/week_ahead.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;
using vault_edition::Edition;

// Calls the calendar tool by two routes that share one vault and one configuration: `call_here`
// goes through the router and runs as this program, `call_in_tendwell` skips the router and names
// the edition. A card proposed by one route can therefore be read by the other.
class WeekAheadToolTest : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    use_identity("me");
    // Takes the paths of the fixture's own server and differs from it in the tool filter, so a
    // difference in the answers comes from routing and not from other data.
    every_group = mcp_server::new_server(server.registry_path, server.registry_dir, server.config_path,
                                         server.log_path, mcp_server::ToolFilter::EveryGroup);
  }
  ToolOutcome call_here(std::string_view arguments) {
    return mcp_server::call_tool(every_group, "week_ahead_calendar", codec::parse_json_value(arguments).value());
  }
  // Reads the parameters itself, because the `_in` function takes them already decoded. Refusals
  // about missing parameters belong to the router and are tested through `call_here`.
  ToolOutcome call_in_tendwell(std::string_view arguments) {
    auto params = codec::from_value<WeekAheadCalendarParams>(codec::parse_json_value(arguments).value());
    EXPECT_TRUE(params) << arguments;
    return tools_workstreams::week_ahead_calendar_in(Edition::Tendwell, every_group, std::move(*params));
  }
  // Reduces an outcome to a pair that can be compared in one EXPECT_EQ. A successful result
  // becomes code 0 with a plain phrase, so an unexpected success reads clearly in the failure
  // text.
  static std::pair<int, std::string> refusal(const ToolOutcome& out) {
    auto* error = std::get_if<RpcError>(&out);
    if (error == nullptr) return {0, "a tool result"};
    EXPECT_FALSE(error->data);
    return {error->code, error->message};
  }
  McpServer every_group;
};

TEST_F(WeekAheadToolTest, RoutedOnlyWhenEveryGroupIs) {
  // The fixture's narrower server does not find the tool, although the arguments are complete.
  EXPECT_EQ(rpc_message(call("week_ahead_calendar", R"({"action": "approved", "week": "2025-01-06"})")),
            "tool not found");
  EXPECT_NE(every_group.find_tool("week_ahead_calendar"), nullptr);
  EXPECT_NE(every_group.find_tool("month_timeline"), nullptr);
  EXPECT_NE(every_group.find_tool("zel_map"), nullptr);
}

TEST_F(WeekAheadToolTest, RefusalsAsThisProgramRunsIt) {
  // Together the rows fix the order of the checks. Malformed `events` are reported even for
  // `propose`, which this program refuses anyway, so they are read before the edition is
  // considered. ` approved ` is trimmed and accepted while `Approved` is refused: blanks are
  // forgiven, case is not.
  struct Case {
    const char* arguments;
    int code;
    const char* message;
  } table[] = {
      {R"({"action": "propose", "week": "2025-01-06"})", kRpcInvalidParams, "Quillmere does not run workstreams."},
      {R"({"action": "Approved", "week": "2025-01-06"})", kRpcInvalidParams,
       "`action: Approved` is `propose` or `approved`"},
      {R"({"action": " approved ", "week": " 2025-01-06 "})", kRpcInvalidParams,
       "No additions were proposed for the week of 2025-01-06."},
      {R"({"action": "propose", "week": "2025-01-06", "events": {"title": "Swim"}})", kRpcInvalidParams,
       "`events` does not read: invalid type: map, expected a sequence"},
      {R"({"action": "propose", "week": "2025-01-06", "events": "Swim"})", kRpcInvalidParams,
       "`events` does not read: invalid type: string \"Swim\", expected a sequence"},
      {R"({"action": "propose", "week": "2025-01-06", "events": [{"start": "2025-01-06"}]})", kRpcInvalidParams,
       "`events` does not read: missing field `title`"},
      {R"({"week": "2025-01-06"})", kRpcInvalidParams, "failed to deserialize parameters: missing field `action`"},
  };
  for (const auto& c : table) {
    // Names the row by its arguments, as the loop's failures would otherwise all point at the same
    // line.
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(refusal(call_here(c.arguments)), std::make_pair(c.code, std::string(c.message)));
  }
  // None of the refused proposals may have started a workstreams folder.
  EXPECT_FALSE(fs::exists(vault / "Media/workstreams"));

  // A vault folder that is not configured answers before the action is read.
  ASSERT_TRUE(config_service::save_config(AppConfig{}));
  // These arguments are the table's second row, which gave kRpcInvalidParams for the spelling of
  // the action. With an empty configuration saved, the missing folder is reported first, and as an
  // internal error.
  EXPECT_EQ(refusal(call_here(R"({"action": "Approved", "week": "2025-01-06"})")),
            std::make_pair(kRpcInternalError, std::string("No data folder configured (quillmere_path is empty)")));
}

TEST_F(WeekAheadToolTest, ProposeThenApprovedAsTheLifeAreasEditionRunsIt) {
  // The week is padded with blanks; the card's name and the plan below carry it trimmed.
  auto proposed = call_in_tendwell(
      R"({"action": "propose", "week": " 2025-01-06 ", "events": [{"title": "Swim", "start": "2025-01-06T08:15", "alarms": [30]}]})");
  const std::string answer = text(proposed);
  auto value = codec::parse_json_value(answer).value();
  ASSERT_TRUE(value["card"].is_string()) << answer;
  // The card is given as a full path, so it is checked without joining it to the vault.
  const fs::path card = value["card"].get<std::string>();
  EXPECT_TRUE(fs::exists(card)) << card;
  EXPECT_EQ(card.filename(), "week-ahead-calendar-2025-01-06.md");
  // The whole text is compared, which pins key order and indentation as well as values. The event
  // was proposed without a `kind`, and the plan shows it filled in as an empty string.
  EXPECT_EQ(answer, codec::write_json_value(
                        {{"card", card.string()},
                         {"next", "Add nothing yet. When the card is answered, call action=approved and add exactly "
                                  "what it returns."},
                         {"plan",
                          {{"calendar", "the family calendar"},
                           {"card", "week-ahead-calendar-2025-01-06"},
                           {"events", {{{"alarms", {30}}, {"kind", ""}, {"start", "2025-01-06T08:15"}, {"title", "Swim"}}}},
                           {"preapproved", nlohmann::json::array()},
                           {"week", "2025-01-06"}}}},
                        codec::JsonStyle::Pretty));
  EXPECT_TRUE(answer.starts_with("{\n  \"card\": ")) << answer;
  EXPECT_FALSE(answer.ends_with("\n"));
  // Besides the card, proposing leaves a file for the week at `calendar_adds_path`.
  EXPECT_TRUE(fs::exists(week_ahead::calendar_adds_path(vault, "2025-01-06")));

  // Before the card is answered nothing of it may be added; this program
  // reads the same answer.
  const std::string before = R"({
  "add": [],
  "said": "The card is not answered: add none of its 1 events yet."
})";
  EXPECT_EQ(text(call_in_tendwell(R"({"action": "approved", "week": "2025-01-06"})")), before);
  EXPECT_EQ(text(call_here(R"({"action": "approved", "week": "2025-01-06"})")), before);

  // No events, or null: an empty week, no card.
  for (auto events : {"", R"(, "events": null)"}) {
    // Doubled braces are fmt's escape for literal ones; the single pair takes the loop's text. The
    // two calls send `{"action": "propose", "week": "2025-02-03"}` and the same object with
    // `"events": null`. Another week is used, so the card above cannot be mistaken for this one.
    auto empty = codec::parse_json_value(
                     text(call_in_tendwell(fmt::format(R"({{"action": "propose", "week": "2025-02-03"{}}})", events))))
                     .value();
    EXPECT_TRUE(empty["card"].is_null());
    EXPECT_EQ(empty["plan"]["events"], nlohmann::json::array());
  }
}

}  // namespace
}  // namespace qm::test
