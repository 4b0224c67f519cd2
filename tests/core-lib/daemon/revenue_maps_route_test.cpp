// POST /zel/maps with the agent stand-in in real tmux: the listing, the
// refusals, a scan that resumes a paused map and starts its growth round,
// archiving that ends the map's running rounds, pause and resume; and the
// route in the running daemon.

#include <chrono>

#include "codec/codec.hpp"
#include "core-lib/integrations/agent_session_fixture.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/routes/revenue_maps.hpp"
#include "daemon_process.hpp"
#include "http_test_client.hpp"
#include "integrations/note_queue.hpp"
#include "services/maps/revenue_maps.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls the route's handler directly on a temporary vault, with agent sessions in real tmux; the
// last test sends the same actions over HTTP to a daemon process instead.
class RevenueMapsRoute : public test::AgentSessionTest {
 protected:
  void SetUp() override {
    AgentSessionTest::SetUp();
    note_queue::use_file_for_tests(root() / "queued-notes.json");
    state_ = DaemonState::create();
    // The acceptance is in place for each test here: without it a scan's growth round would be
    // refused as "consent-pending", as the round trigger tests show.
    write_file("vault/.quillmere/browser-handover.json",
               R"({"acceptedAt": "2026-01-01T00:00:00Z", "wording": 1, "product": "Quillmere"})");
  }
  // Writes a map's note with the name built from the slug, so "acme" is listed as "acme co".
  // `front` is spliced in just before the closing "---", so it has to end with its own newline;
  // `where` set to "archived-maps" makes the map an archived one.
  void map(const std::string& slug, const std::string& front = "", const std::string& where = "maps") {
    write_file("vault/Notes/leadloom/" + where + "/" + slug + "/map.md",
               "---\nrecord: map\nname: \"" + slug + " co\"\n" + front + "---\n");
  }
  json act(json body) { return routes_revenue_maps::maps_action(state_, body); }
  std::shared_ptr<DaemonState> state_;
};

TEST_F(RevenueMapsRoute, ListingAndRefusals) {
  // A body with no action is treated as an empty action name, hence the empty backticks; the next
  // check shows that names are matched by case.
  EXPECT_EQ(act(json::object()),
            (json{{"ok", false}, {"error", "unknown action ``: list, create, scan, archive, restore, pause or resume"}}));
  EXPECT_EQ(act({{"action", "LIST"}})["error"],
            "unknown action `LIST`: list, create, scan, archive, restore, pause or resume");
  EXPECT_EQ(act({{"action", "list"}}),
            (json{{"ok", true}, {"maps", json::array()}, {"archived", json::array()}, {"states", json::array()}}));

  // This program keeps no maps: nothing is made and no round starts.
  EXPECT_EQ(act({{"action", "create"}, {"name", "Acme"}}),
            (json{{"ok", false}, {"error", "Quillmere does not keep maps: create_map is for a map brand's vault"}}));
  // Has to come before the first map() call, which makes this very folder.
  EXPECT_FALSE(fs::exists(vault() / "Notes/leadloom/maps"));

  map("acme");
  map("old", "", "archived-maps");
  const json listed = act({{"action", "list"}});
  EXPECT_EQ(listed["maps"], json::parse(R"([{"name": "acme co", "slug": "acme"}])"));
  EXPECT_EQ(listed["archived"], json::parse(R"([{"name": "old co", "slug": "old"}])"));
  // One map is active and one archived, yet there is one state: archived maps get none.
  ASSERT_EQ(listed["states"].size(), 1u);
  EXPECT_EQ(listed["states"][0]["slug"], "acme");
  // An archived map counts as missing for a scan, just as an active one does for a restore below.
  EXPECT_EQ(act({{"action", "scan"}, {"map", "old"}}), (json{{"ok", false}, {"error", "no map `old` to scan"}}));
  EXPECT_EQ(act({{"action", "pause"}, {"map", "nope"}}), (json{{"ok", false}, {"error", "there is no map `nope`"}}));
  EXPECT_EQ(act({{"action", "restore"}, {"map", "acme"}})["error"],
            "there is no archived map `acme` (Notes/leadloom/archived-maps/acme/map.md)");
  auto running = round_sessions::running_vault_sessions();
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->empty());
}

TEST_F(RevenueMapsRoute, AScanResumesAPausedMapAndStartsItsGrowthRound) {
  map("acme", "paused: true\npaused_at: 2026-01-01T00:00:00Z\n");
  EXPECT_EQ(act({{"action", "pause"}, {"map", "acme"}}), (json{{"ok", true}, {"map", "acme"}, {"paused", true}}));
  const json scanned = act({{"action", "scan"}, {"map", "acme"}});
  ASSERT_EQ(scanned["ok"], true) << scanned.dump();
  EXPECT_EQ(scanned["round"]["ok"], true) << scanned.dump();
  EXPECT_EQ(scanned["round"]["map"], "acme") << scanned.dump();
  EXPECT_FALSE(revenue_maps::map_paused(vault(), "acme"));
  // The scan takes out both pause keys and leaves the rest byte for byte as map() writes it with
  // an empty `front`.
  EXPECT_EQ(test::read_file(vault() / "Notes/leadloom/maps/acme/map.md"), "---\nrecord: map\nname: \"acme co\"\n---\n");
  ASSERT_TRUE(wait_for([&] { return event_with("prompt").has_value(); }, std::chrono::seconds(40)));
  const auto session = round_sessions::running_round_session("growth-round", std::nullopt, std::string("acme"));
  ASSERT_TRUE(session);
  EXPECT_NE(session->find("dreamer-growth-round--acme"), std::string::npos) << *session;
  // Resuming a map that the scan has already resumed is answered as a success, not refused.
  EXPECT_EQ(act({{"action", "resume"}, {"map", "acme"}}), (json{{"ok", true}, {"map", "acme"}, {"paused", false}}));
}

TEST_F(RevenueMapsRoute, ArchivingEndsTheMapsRunningRoundsEvenWhenRefused) {
  map("acme");
  const std::string first = launch("dreamer-growth-round--acme");
  // The name may carry a period before the "--" and the map; both forms belong to acme, while the
  // "--shop" session must survive.
  const std::string second = launch("dreamer-growth-round-2026-05--acme");
  const std::string other = launch("dreamer-growth-round--shop");
  ASSERT_FALSE(first.empty() || second.empty() || other.empty());
  // "shop" has a session but no map note yet, so acme is the only map and cannot be archived. Its
  // rounds are ended all the same, and "stopped" names them although "ok" is false.
  const json refused = act({{"action", "archive"}, {"map", "acme"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with("`acme` is the only map")) << refused.dump();
  EXPECT_EQ(refused["stopped"], json::array({first, second}));
  EXPECT_FALSE(running(first));
  EXPECT_FALSE(running(second));
  EXPECT_TRUE(running(other));

  // With a second map the archive goes through; "stopped" is empty because the refused attempt
  // already ended acme's rounds.
  map("shop");
  const json archived = act({{"action", "archive"}, {"map", "acme"}});
  EXPECT_EQ(archived, (json{{"ok", true},
                            {"stopped", json::array()},
                            {"map", {{"slug", "acme"}, {"name", "acme co"}, {"folder", "Notes/leadloom/archived-maps/acme"}}}}));
  EXPECT_EQ(act({{"action", "restore"}, {"map", "acme"}}),
            (json{{"ok", true}, {"map", {{"slug", "acme"}, {"name", "acme co"}, {"folder", "Notes/leadloom/maps/acme"}}}}));
}

TEST_F(RevenueMapsRoute, TheRunningDaemonAnswersTheMapsRoute) {
  map("acme");
  test::Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "600000"}}, {}});
  const auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  auto post = [&](std::string body) {
    return test::http_call(port, {"POST", "/zel/maps", {{"Content-Type", "application/json"}}, std::move(body)});
  };
  const auto listed = post(R"({"action": "list"})");
  ASSERT_EQ(listed.status, 200) << listed.body << daemon.err();
  // nlohmann::json keeps object keys sorted, so "archived" comes first in the text; the states
  // that follow "ok" are left out of the comparison.
  EXPECT_TRUE(listed.body.starts_with(R"({"archived":[],"maps":[{"name":"acme co","slug":"acme"}],"ok":true,)"))
      << listed.body;
  const auto paused = post(R"({"action": "pause", "map": "acme"})");
  EXPECT_EQ(paused.body, R"({"map":"acme","ok":true,"paused":true})");
  // JSON that is not an object gets 422 and text that is not JSON gets 400, unlike an unknown map
  // or action, which the handler answers with "ok" false.
  EXPECT_EQ(post("[1]").status, 422);
  EXPECT_EQ(post("{").status, 400);
  daemon.signal(SIGTERM);
  EXPECT_TRUE(daemon.wait_exit());
}

}  // namespace
}  // namespace qm
