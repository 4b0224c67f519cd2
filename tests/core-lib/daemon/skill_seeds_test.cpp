// The built-in skill seeds: their texts, the list with what is made, and
// the shaping that waits for the agent starts of its own.

#include "daemon/skill_seeds.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "core-lib/integrations/agent_session_fixture.hpp"
#include "daemon/routes.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"

namespace qm::skill_seeds {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Checks the built-in seeds from their text to the agent session they lead to. A seed is parsed
// from a header and a body, listed with a mark if its skill already exists in the vault, and, when
// shaping is asked for, written to a file under .tmp that the agent is told to read. Consent
// decides whether that last step happens, so one fixture runs without it and the other records it
// first. The route tests go through a real server on a temporary vault.
TEST(SkillSeeds, ThirteenRealSeedsInTheirOrder) {
  const auto seeds = seeds_for_brand(kBrand);
  std::vector<std::string> ids;
  for (const auto& seed : seeds) {
    ids.push_back(seed.id);
    EXPECT_GE(seed.body.size(), 2200u) << seed.id;
    EXPECT_LE(seed.body.size(), 11000u) << seed.id;
    // Each body must name the path of its own skill file, with its own id in it.
    EXPECT_NE(seed.body.find(".claude/skills/" + seed.id + "/SKILL.md"), std::string::npos) << seed.id;
    const bool placeholder = seed.body.find("{{APP_CLI}}") != std::string::npos;
    // Compared as equal, so it fails both when another seed lacks the placeholder and when one of
    // these two gains it.
    EXPECT_EQ(placeholder, seed.id != "spending-check" && seed.id != "portfolio-review") << seed.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"monthly-bookkeeping", "spending-check", "portfolio-review", "ask-anything",
                                           "biography", "career-strategy", "journaling", "health-tracking",
                                           "people-keeping", "memoir", "parenting-log", "reflection",
                                           "weekly-orientation"}));
  // Another brand gets its own selection, here a single seed.
  EXPECT_EQ(seeds_for_brand("tallyhandai").size(), 1u);
  EXPECT_EQ(seeds.front().title, "Monthly bookkeeping prep");
}

TEST(SkillSeeds, SeedTexts) {
  // One text with several edge cases: quotes around the title are removed, a sort order that is no
  // number becomes 100, and a brand list of only commas and blanks is empty. The body is trimmed,
  // and the dashes inside it do not end it.
  const auto seed = parse_seed("---\nid: x\ntitle: \"T\"\ndescription: d\nsort_order: abc\nbrand: , ,\n---\n body --- more \n");
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->title, "T");
  EXPECT_EQ(seed->sort_order, 100);
  EXPECT_TRUE(seed->brand.empty());
  EXPECT_EQ(seed->body, "body --- more");
  // Without a description the seed is refused, although the rest is complete.
  EXPECT_FALSE(parse_seed("---\nid: x\ntitle: t\n---\nbody"));
  EXPECT_FALSE(parse_seed("id: x"));
  // Every occurrence of the placeholder is replaced, not just the first.
  EXPECT_EQ(fill_app_cli("{{APP_CLI}} tool a; {{APP_CLI}} tool b", "quillmered"), "quillmered tool a; quillmered tool b");
  EXPECT_EQ(shape_prompt(seed_place("memoir")), "Read .tmp/skill-seed-memoir.md and do what it says.");
}

class SkillSeedRoutes : public test::TempEnvTest {};

TEST_F(SkillSeedRoutes, ListShowsWhatIsMadeAndShapingWaitsForConsent) {
  const fs::path vault = root() / "vault";
  test::write_vault_config(vault);
  write_file("vault/.claude/skills/biography/SKILL.md", "---\nname: biography\n---\n");
  // A folder stands where the skill's file would be. That does not count as made, so biography
  // stays the only seed marked installed.
  fs::create_directories(vault / ".claude/skills/memoir/SKILL.md");
  auto state = DaemonState::create();
  auto server = routes::start_server(state, http::ServerOptions{});
  ASSERT_TRUE(server);
  const json list = json::parse(test::http_get((*server)->port(), "/skill-seeds").body);
  ASSERT_EQ(list["ok"], true);
  for (const auto& seed : list["seeds"])
    EXPECT_EQ(seed["installed"], seed["id"] == "biography") << seed["id"];
  const auto shape = [&](std::string id) {
    return json::parse(test::http_call((*server)->port(), {"POST", "/skill-seeds/shape", {{"Content-Type", "application/json"}},
                                                           codec::write_json_value(json{{"id", id}})})
                           .body);
  };
  // Ids are matched with their case. The unknown id is reported even though consent is also
  // missing, so the lookup comes before the consent check.
  EXPECT_EQ(shape("Memoir")["error"], "no skill `Memoir` for this app");
  // Without the person's consent no agent starts and nothing is written.
  EXPECT_EQ(shape("memoir")["refused"], "consent-pending");
  EXPECT_FALSE(fs::exists(vault / ".tmp"));

  // The .tmp folder was just shown to be absent, so writing the seed has to create it.
  ASSERT_TRUE(write_seed_file(vault, *parse_seed("---\nid: ask\ntitle: t\ndescription: d\n---\nRun {{APP_CLI}} tool get_stats")));
  EXPECT_EQ(test::read_file(vault / ".tmp/skill-seed-ask.md"), "Run quillmered tool get_stats");
}

class SkillSeedShaping : public test::AgentSessionTest {};

TEST_F(SkillSeedShaping, ShapingOpensThePersonsOwnSessionWithTheSeedsInstruction) {
  // This record is the person's consent. It has to exist before the request, or shaping is refused
  // as in the test above.
  write_file("vault/.quillmere/browser-handover.json", R"({"acceptedAt": "2026-01-01T00:00:00Z"})");
  auto state = DaemonState::create();
  auto server = routes::start_server(state, http::ServerOptions{});
  ASSERT_TRUE(server);
  const json shaped = json::parse(
      test::http_call((*server)->port(), {"POST", "/skill-seeds/shape", {{"Content-Type", "application/json"}},
                                          codec::write_json_value(json{{"id", "memoir"}})})
          .body);
  ASSERT_EQ(shaped["ok"], true) << shaped.dump();
  EXPECT_TRUE(shaped["session"].get<std::string>().starts_with("qm-yours-"));
  EXPECT_TRUE(fs::exists(vault() / ".tmp/skill-seed-memoir.md"));
  // The instruction may reach the agent after the route has answered, so its event is polled for,
  // up to 60 s.
  EXPECT_TRUE(wait_for([&] {
    auto e = event_with("submitted");
    return e && (*e)["submitted"] == shape_prompt(seed_place("memoir"));
  }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace qm::skill_seeds
