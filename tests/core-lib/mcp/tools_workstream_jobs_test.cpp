// The workstream tools, which this program catalogues but does not offer:
// their bodies through a server that routes every group, as this program
// runs them (refused) and as the life-areas edition does (workstreams made
// with their wake-ups, jobs handed to a stand-in daemon).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "fake_daemon.hpp"
#include "mcp/tools_workstreams.hpp"
#include "mcp_fixture.hpp"
#include "utils/local_zone.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using product_editions::Edition;

// Runs the same tool bodies two ways: through `every_group`, a server that routes all tool groups
// and runs them as this program does, and through `create` and `job`, which pass Edition::Tendwell
// to the `_in` functions directly. The inherited `call` goes to the fixture's own server, where
// these tools are not found.
class WorkstreamToolsTest : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    every_group = every_group_server();
    // `Plans` is the one area the tests create workstreams under; the garden case spells it
    // `plans` and is accepted too.
    write_file(vault / "Notes/tendwell/areas.md", "# Areas\n## Plans\nruns: here\n");
  }
  // A failed read is recorded by EXPECT, which does not stop the test, so a default P is handed on
  // and the printed arguments show which call was malformed.
  template <class P>
  static P params(const json& arguments) {
    auto read = codec::from_value<P>(arguments);
    EXPECT_TRUE(read) << arguments.dump();
    return read ? std::move(*read) : P{};
  }
  ToolOutcome create(const json& arguments) {
    return tools_workstreams::create_workstream_in(Edition::Tendwell, every_group,
                                                   params<CreateWorkstreamParams>(arguments));
  }
  ToolOutcome job(const json& arguments) {
    return tools_workstreams::workstream_job_in(Edition::Tendwell, every_group, params<WorkstreamJobParams>(arguments));
  }
  // Text that is not JSON fails the test here and comes back as a null value, so the checks after
  // it fail as well instead of throwing on an empty result.
  json answer(const ToolOutcome& out) {
    auto value = codec::parse_json_value(text(out));
    EXPECT_TRUE(value);
    return value ? *value : json();
  }
  McpServer every_group;
};

TEST_F(WorkstreamToolsTest, RoutedOnlyWhenEveryGroupIsAndRefusedByThisProgram) {
  EXPECT_EQ(rpc_message(call("create_workstream")), "tool not found");
  EXPECT_EQ(rpc_message(call("workstream_job", R"({"workstream": "a", "title": "b", "job": "c"})")),
            "tool not found");
  // No edition is named on this route, so the tool bodies answer as this program, unlike `create`
  // and `job`.
  auto here = [&](std::string_view tool, std::string_view arguments) {
    return mcp_server::call_tool(every_group, tool, codec::parse_json_value(arguments).value());
  };
  EXPECT_EQ(rpc_error(here("create_workstream", R"({"name": "meals", "area": "Plans", "purpose": "Plan."})")),
            std::make_pair(kRpcInvalidParams, std::string("Quillmere does not run workstreams.")));
  // A name of blanks counts as no name, which asks for the list instead of a new workstream.
  // Listing is therefore answered even where creating is refused.
  EXPECT_EQ(text(here("create_workstream", R"({"name": "  "})")), "{\n  \"workstreams\": []\n}");
  const auto [code, message] = rpc_error(here("workstream_job", R"({"workstream": "meals", "title": "b", "job": "c"})"));
  EXPECT_EQ(code, kRpcInvalidParams);
  EXPECT_TRUE(message.starts_with("There is no workstream `meals`.")) << message;
  // Neither the refused creation nor the refused job may leave a folder behind.
  EXPECT_FALSE(fs::exists(vault / "Notes/tendwell/workstreams"));
}

TEST_F(WorkstreamToolsTest, WorkstreamsAreMadeWithTheirWakeUps) {
  // The name and the time are padded on purpose: the answers below show both trimmed. With
  // `wake_at` set and no `wake_repeat`, the wake-up is booked once.
  auto once = answer(create({{"name", " meals "}, {"area", "Plans"}, {"purpose", "Plan the meals."},
                             {"wake_at", " 2030-01-07T09:00 "}}));
  EXPECT_EQ(once["workstream"]["name"], "meals");
  EXPECT_EQ(once["workstream"]["wake"], "once, 2030-01-07T09:00");
  EXPECT_EQ(once["wake"]["cadence"], "workstream");
  EXPECT_EQ(once["wake"]["map"], "meals");
  EXPECT_EQ(once["wake"]["repeat"], "once");
  EXPECT_EQ(once["next"], "Give it a job with `tool workstream_job workstream=meals`; its session starts with the job.");
  // The folder is given relative to the vault, so it has to be joined to `vault` before the disk
  // is checked.
  const std::string folder = once["workstream"]["folder"];
  EXPECT_TRUE(fs::is_regular_file(vault / folder / "CHARTER.md")) << folder;

  // A repeat without a time books nothing.
  auto plain = answer(create({{"name", "garden"}, {"area", "plans"}, {"purpose", "Water."}, {"wake_repeat", "weekly"}}));
  EXPECT_TRUE(plain["wake"].is_null());

  // A refused wake-up leaves the workstream made.
  const auto [code, message] =
      rpc_error(create({{"name", "books"}, {"area", "Plans"}, {"purpose", "Read."}, {"wake_at", "soon"}}));
  // The call fails although the folder exists by now. Creating `books` again is no way to repair
  // the wake-up, since a name in use is refused, as the second `meals` below shows.
  EXPECT_EQ(code, kRpcInvalidParams);
  EXPECT_TRUE(message.starts_with("The workstream is made (Notes/tendwell/workstreams/books), but its wake-up was "
                                  "refused: "))
      << message;
  EXPECT_EQ(rpc_error(create({{"name", "meals"}, {"area", "Plans"}, {"purpose", "Again."}})).first, kRpcInvalidParams);

  std::vector<std::string> names;
  // Kept in a named value because the loop walks a reference into it; looping over a part of the
  // temporary would leave that reference dangling before C++23.
  const json listed = answer(create(json::object()));
  for (const auto& summary : listed["workstreams"]) names.push_back(summary["name"].get<std::string>());
  // Made in the order meals, garden, books, but listed by name; `books` is there despite its
  // refused wake-up.
  EXPECT_EQ(names, (std::vector<std::string>{"books", "garden", "meals"}));
}

TEST_F(WorkstreamToolsTest, AJobIsWrittenThenHandedToTheSession) {
  // A code of 0 stands for no RPC error. ASSERT, because each job below needs this workstream to
  // exist.
  ASSERT_EQ(rpc_error(create({{"name", "meals"}, {"area", "Plans"}, {"purpose", "Plan the meals."}})).first, 0);
  // Queue files begin with the local day, so the expected names are built from it.
  const std::string day = local_zone::today_text();
  // No daemon: the job is written and the failure to reach it comes back.
  EXPECT_TRUE(rpc_error(job({{"workstream", "meals"}, {"title", "Shop"}, {"job", "Buy."}}))
                  .second.starts_with("No Quillmere daemon answered"));
  const fs::path queue = vault / "Notes/tendwell/workstreams/meals/queue";
  EXPECT_TRUE(fs::exists(queue / (day + "-shop.md")));

  // Started only now, so that the first job above finds nobody listening.
  FakeDaemon daemon;
  // Both strings are handed over by pointer: `body` receives what was posted, and assigning to
  // `reply` later changes the next answer without registering the route again.
  std::string body, reply = R"({"ok":true,"message":"Started qm-workstream-meals"})";
  daemon.answer_posts("/dreamer/trigger", &reply, &body);
  // The first job already took `-shop.md` for this day and title, even though its hand-over
  // failed, so the same title now gets `-shop-2.md`.
  const std::string second = fmt::format("Notes/tendwell/workstreams/meals/queue/{}-shop-2.md", day);
  EXPECT_EQ(text(job({{"workstream", " meals "}, {"title", "Shop"}, {"job", "Buy more."}})),
            fmt::format("Job written: {}. Started qm-workstream-meals", second));
  // Compared as parsed values, so the order of the keys in the posted text does not matter.
  EXPECT_EQ(codec::parse_json_value(body).value(),
            json({{"cadence", "workstream"}, {"map", "meals"},
                  {"note", fmt::format("A new job is in your queue: `{}`. Work it as your charter says.", second)}}));
  // The daemon answers this time but declines. That comes back as a tool result marked as an
  // error, while an unreachable daemon gave an RPC error; in both cases the written job stays in
  // the queue.
  reply = R"({"ok":false,"error":"consent pending"})";
  auto refused = job({{"workstream", "meals"}, {"title", "Shop"}, {"job", "Third."}});
  EXPECT_TRUE(is_error(refused));
  EXPECT_EQ(text(refused),
            fmt::format("The job is written (Notes/tendwell/workstreams/meals/queue/{}-shop-3.md), but the "
                        "workstream's session did not start: consent pending",
                        day));
}

}  // namespace
}  // namespace qm::test
