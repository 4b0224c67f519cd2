// The revenue-map tools, which this program catalogues but does not offer:
// their bodies through a server that routes every group. Maps are listed,
// drawn with their drafts and plan or as their graph, made (refused by this
// program, made as the revenue-map editions make them), archived and
// brought back; companies are looked up through a stand-in daemon.

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "fake_daemon.hpp"
#include "mcp/tools_maps.hpp"
#include "mcp_fixture.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using product_editions::Edition;

// Carries two routes into the tools: call(), inherited from the base, goes through the program's
// own server, while here() goes through every_group. create() skips the server's dispatch to reach
// a third case, another edition's behaviour.
class RevenueMapToolsTest : public McpFixture {
 protected:
  // gtest runs this before each test, so server and vault state do not leak from one test to the
  // next through this object.
  void SetUp() override {
    McpFixture::SetUp();
    every_group = every_group_server();
  }
  // Arguments are JSON text, so a test can send what a typed struct could not hold, such as a
  // negative past_days.
  ToolOutcome here(std::string_view tool, std::string_view arguments = "{}") {
    return mcp_server::call_tool(every_group, tool, codec::parse_json_value(arguments).value());
  }
  // Names the edition itself, because create_map reached through here() is refused by this
  // program. The JSON still goes through codec::from_value, so missing optional fields take the
  // same defaults as in a real call.
  ToolOutcome create(const json& arguments) {
    auto p = codec::from_value<CreateMapParams>(arguments);
    EXPECT_TRUE(p) << arguments.dump();
    return tools_maps::create_map_in(Edition::Leadloom, every_group, std::move(*p));
  }
  // Writes map.md by hand, so listing and archiving can be tested without create_map. The front
  // text goes in raw ahead of the closing `---`, so it must end with a newline unless it is empty.
  // Another folder puts the map in the archive.
  void map(const std::string& slug, const std::string& front = "name: \"Acme\"\n",
           const std::string& folder = "Notes/leadloom/maps") {
    write_file(vault / folder / slug / "map.md", "---\nrecord: map\n" + front + "---\n\n## Market\n");
  }
  // Unlike the base fixture's server, this one finds the revenue-map tools.
  McpServer every_group;
};

TEST_F(RevenueMapToolsTest, RoutedOnlyWhenEveryGroupIs) {
  for (const char* tool : {"zel_map", "create_map", "archive_map", "zel_companies"}) {
    SCOPED_TRACE(tool);
    // One side of the comparison is a std::string on purpose: two char pointers would compare
    // addresses, not text. create_map gets a name so that its arguments are not what fails.
    EXPECT_EQ(rpc_message(call(tool, tool == std::string("create_map") ? R"({"name": "x"})" : "{}")),
              "tool not found");
    EXPECT_NE(every_group.find_tool(tool), nullptr);
  }
  // Routing the tool is not enough: its body refuses too, as an invalid-parameter error and not as
  // an unknown tool.
  EXPECT_EQ(rpc_error(here("create_map", R"({"name": "Driftwood"})")),
            std::make_pair(kRpcInvalidParams,
                           std::string("Quillmere does not keep maps: create_map is for a map brand's vault")));
  // The refusal comes before anything is written, so not even the parent folder appears.
  EXPECT_FALSE(fs::exists(vault / "Notes/leadloom"));
  // past_days is unsigned, so -1 fails while the parameters are read, before any map is looked
  // for.
  EXPECT_EQ(rpc_error(here("zel_map", R"({"past_days": -1})")).second,
            "failed to deserialize parameters: invalid value: integer `-1`, expected u64");
}

TEST_F(RevenueMapToolsTest, MapsAreListedAndDrawnWithTheirDraftsAndPlan) {
  // A vault with no maps folder gives an empty list, not an error.
  EXPECT_EQ(text(here("zel_map")), "[]");
  map("zeta");
  map("alpha", "");  // no name: listed by its slug
  // A folder counts as a map only through its map.md, so `notes` must stay out of the list below.
  write_file(vault / "Notes/leadloom/maps/notes/readme.md", "not a map\n");
  write_file(vault / "Notes/leadloom/maps/zeta/bets/b1.md", "---\ntitle: First bet\n---\n");
  // The order is by slug: by name, Acme would come before alpha, and by creation zeta would come
  // first.
  const std::string listed = R"([
  {
    "name": "alpha",
    "slug": "alpha"
  },
  {
    "name": "Acme",
    "slug": "zeta"
  }
])";
  EXPECT_EQ(text(here("zel_map")), listed);
  // An empty map is treated as a missing one, so it lists and does not look for a map with no
  // name.
  EXPECT_EQ(text(here("zel_map", R"({"map": ""})")), listed);

  auto drawn = codec::parse_json_value(text(here("zel_map", R"({"map": "zeta", "as_of": "2025-03-01"})"))).value();
  // nlohmann's default object keeps its keys sorted, so this checks which keys are there and not
  // the order the tool wrote them in.
  std::vector<std::string> keys;
  for (const auto& [key, value] : drawn.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"board", "drafts", "plan", "summary"}));
  EXPECT_EQ(drawn["summary"]["map"], "zeta");
  EXPECT_EQ(drawn["summary"]["as_of"], "2025-03-01");
  // February 2025 has 28 days, so 14 days before 1 March is 15 February.
  EXPECT_EQ(drawn["board"]["past"]["from"], "2025-02-15");  // 14 days back by default
  // A fatal check, because the next lines index the first bet.
  ASSERT_EQ(drawn["plan"]["bets"].size(), 1u);
  EXPECT_EQ(drawn["plan"]["bets"][0]["title"], "First bet");
  // The bet file gives only a title. Reading through operator[] yields null for a missing key as
  // well as for a null value.
  EXPECT_EQ(drawn["plan"]["bets"][0]["probability"], nullptr);
  EXPECT_TRUE(drawn["drafts"].contains("unbatched"));
  // With past_days 0 the past starts on the as_of day itself. That day is read from the same
  // answer, so the test needs no clock of its own.
  auto today = codec::parse_json_value(text(here("zel_map", R"({"map": "zeta", "past_days": 0})"))).value();
  EXPECT_EQ(today["board"]["past"]["from"], today["summary"]["as_of"]);

  // graph_from switches the answer from the drawn map to its graph. The raw text is compared here,
  // which also pins the key order: map, from, to.
  auto graph = text(here("zel_map", R"({"map": "zeta", "as_of": "2025-03-01", "graph_from": "2025-01-01"})"));
  EXPECT_TRUE(graph.starts_with("{\n  \"map\": \"zeta\",\n  \"from\": \"2025-01-01\",\n  \"to\": \"2025-03-01\",\n"))
      << graph;

  for (const char* arguments : {R"({"map": "gone"})", R"({"map": "zeta", "as_of": "1 March"})"})
    EXPECT_EQ(rpc_error(here("zel_map", arguments)).first, kRpcInvalidParams) << arguments;
  // An unknown map and a bad date share one message, so the text has to name both causes.
  EXPECT_EQ(rpc_message(here("zel_map", R"({"map": "gone"})")),
            "no map `gone` (Notes/leadloom/maps/gone/map.md), or `as_of` is not YYYY-MM-DD");
  // With graph_from the message changes to speak of a range. The second case has a good map and
  // as_of but month 13 in graph_from, so the date alone causes it.
  for (const char* arguments : {R"({"map": "gone", "graph_from": "2025-01-01"})",
                                R"({"map": "zeta", "as_of": "2025-03-01", "graph_from": "2025-13-01"})"})
    EXPECT_EQ(rpc_message(here("zel_map", arguments)),
              fmt::format("no map `{}`, or `graph_from`/`as_of` is not a YYYY-MM-DD range",
                          codec::parse_json_value(arguments).value()["map"].get<std::string>()));
}

TEST_F(RevenueMapToolsTest, CreateMapWritesTheMapAndItsFirstAsk) {
  // One slug is taken in the archive and one among the live maps; the last two refusals below run
  // into them.
  map("old", "name: Old\n", "Notes/leadloom/archived-maps");
  map("taken");
  // In order: a name that trims to nothing, a name with no letters to build a slug from, a slug
  // that is trimmed and then refused with the right form suggested, and slugs derived from the
  // name that are already in use, live or archived.
  const std::pair<json, std::string> refusals[] = {
      {{{"name", " \t "}}, "name is empty: say what the map is for (a product, brand or service)"},
      {{{"name", "?!"}}, "`?!` gives no slug: pass slug=<lowercase-words>"},
      {{{"name", "Driftwood"}, {"slug", " Drift-Wood "}},
       "`Drift-Wood` is not a slug (lowercase ASCII words joined by `-`); `drift-wood` is"},
      {{{"name", "Taken"}},
       "the map `taken` already exists: Notes/leadloom/maps/taken/ (its map.md is there); pick another slug=, or work "
       "in that one"},
      {{{"name", "Old"}},
       "the map `old` was archived: Notes/leadloom/archived-maps/old/. Bring it back with `quillmered tool archive_map "
       "map=old restore=true`, or pick another slug="},
  };
  for (const auto& [arguments, message] : refusals) {
    SCOPED_TRACE(arguments.dump());
    EXPECT_EQ(rpc_error(create(arguments)), std::make_pair(kRpcInvalidParams, message));
  }

  // Padded on purpose. In the slug the quotes and the double space collapse into single hyphens
  // and é becomes e, giving drift-wood-cafe; the name keeps them, with the spaces trimmed and
  // collapsed.
  const std::string answer = text(create({{"name", "  Drift \"wood\"  Café "},
                                          {"site", " https://drift.example "},
                                          {"about", " For sailors. "},
                                          {"shared", " git@x:team/repo , ,/srv/share ,"}}));
  auto made = codec::parse_json_value(answer).value();
  const std::string ask = made["ask"].get<std::string>();
  EXPECT_TRUE(answer.starts_with("{\n  \"slug\": \"drift-wood-cafe\",\n  \"name\": ")) << answer;
  EXPECT_EQ(made["name"], "Drift \"wood\" Café");
  EXPECT_EQ(made["folder"], "Notes/leadloom/maps/drift-wood-cafe");
  EXPECT_TRUE(ask.starts_with("Notes/leadloom/maps/drift-wood-cafe/asks/") && ask.ends_with(".md")) << ask;
  // Eight digits, a hyphen and six digits make 15 characters; the time itself comes from the clock
  // and is not compared.
  EXPECT_EQ(fs::path(ask).stem().string().size(), 15u);  // YYYYMMDD-HHMMSS
  EXPECT_EQ(made["next_step"],
            "Start its round with `quillmered tool trigger_dreamer cadence=growth-round map=drift-wood-cafe`: it "
            "answers the ask and draws the map for the first time.");
  // shared is split at commas, each piece trimmed and the empty ones dropped, so four commas leave
  // two entries. The quotes in the name are escaped to keep the front matter valid.
  EXPECT_EQ(read_file(vault / "Notes/leadloom/maps/drift-wood-cafe/map.md"),
            "---\nrecord: map\nname: \"Drift \\\"wood\\\" Café\"\nshared: [git@x:team/repo, /srv/share]\n---\n\n"
            "## Market\n\n## Lede\n\n## Sources\n\n## Maturity\n");
  // The ask starts with the current time, so the test checks the text before it and the text from
  // its closing Z onward.
  const std::string note = read_file(vault / ask);
  EXPECT_TRUE(note.starts_with("---\nasked_at: 20")) << note;
  EXPECT_NE(note.find("Z\nstatus: open\n---\n\nDraw this new map for the first time: Drift \"wood\" Café. Read what it "
                      "offers at https://drift.example (this is the answer to first run's \"Tell me what you offer, or "
                      "point me to it\" for this map).\n\nFor sailors.\n"),
            std::string::npos)
      << note;

  // A name alone: the first scan looks it up; no shared line.
  auto bare = codec::parse_json_value(text(create({{"name", "Kelp"}, {"shared", " , "}}))).value();
  // A shared value of nothing but separators leaves no entries, and then the whole line is left
  // out.
  EXPECT_EQ(read_file(vault / "Notes/leadloom/maps/kelp/map.md").find("shared"), std::string::npos);
  EXPECT_NE(read_file(vault / bare["ask"].get<std::string>()).find("Only the name was given"), std::string::npos);
  // Position 0 means the message starts with this text. The map made just above is what blocks the
  // second call.
  EXPECT_EQ(rpc_message(create({{"name", "Kelp"}})).find("the map `kelp` already exists"), 0u);
}

TEST_F(RevenueMapToolsTest, OfCallsMakingOneMapAtOnceOneWins) {
  // Sized before the threads start, so each thread writes its own element and no lock or
  // reallocation is involved.
  std::vector<ToolOutcome> outcomes(8);
  std::vector<std::thread> threads;
  // The reference capture binds to the vector's element, which outlives the loop step.
  for (auto& outcome : outcomes) threads.emplace_back([&] { outcome = create({{"name", "Race"}}); });
  for (auto& thread : threads) thread.join();
  std::size_t made = 0;
  for (const auto& outcome : outcomes) {
    // A loser gets the same refusal as a caller who comes later, not a file system error.
    if (std::holds_alternative<RpcError>(outcome)) {
      EXPECT_EQ(rpc_message(outcome).find("the map `race` already exists: Notes/leadloom/maps/race/ (its map.md is there)"),
                0u);
      continue;
    }
    ++made;
  }
  EXPECT_EQ(made, 1u);
  // A single ask shows that the losing calls stopped before writing theirs; otherwise the folder
  // would hold more.
  EXPECT_EQ(std::distance(fs::directory_iterator(vault / "Notes/leadloom/maps/race/asks"), fs::directory_iterator()), 1);
}

TEST_F(RevenueMapToolsTest, ArchiveMovesWholeMapsAndBringsThemBack) {
  EXPECT_EQ(text(here("archive_map")), "{\n  \"archived\": []\n}");
  map("acme");
  // The slug is trimmed before the look-up, and the last live map may not be archived. Adding beta
  // below lifts that refusal.
  EXPECT_EQ(rpc_message(here("archive_map", R"({"map": " acme "})")),
            "`acme` is the only map: add the next product before you stop tracking this one, or Home has nothing to "
            "draw");
  map("beta", "");
  write_file(vault / "Notes/leadloom/maps/acme/parties/p.md", "party\n");
  // Slugs with separators, a colon or a leading dot get the same answer as an unknown one. The
  // backslash case is escaped twice, for C++ and for JSON, so the tool receives a\b and the
  // expected message is built with that form.
  for (const char* slug : {"a/b", "a\\\\b", "c:x", ".x", "gone"})
    EXPECT_EQ(rpc_message(here("archive_map", fmt::format(R"({{"map": "{}"}})", slug))),
              fmt::format("there is no map `{}` (Notes/leadloom/maps/{}/map.md)",
                          std::string(slug) == "a\\\\b" ? "a\\b" : slug, std::string(slug) == "a\\\\b" ? "a\\b" : slug));

  // The name in the answer comes from the map's front matter, the slug from its folder.
  EXPECT_EQ(text(here("archive_map", R"({"map": " acme "})")), R"({
  "folder": "Notes/leadloom/archived-maps/acme",
  "name": "Acme",
  "slug": "acme"
})");
  EXPECT_FALSE(fs::exists(vault / "Notes/leadloom/maps/acme"));
  // A file beside map.md proves that the folder moved as a whole.
  EXPECT_EQ(read_file(vault / "Notes/leadloom/archived-maps/acme/parties/p.md"), "party\n");
  // A blank map lists the archive, whatever restore says.
  EXPECT_EQ(text(here("archive_map", R"({"map": "  ", "restore": true})")),
            "{\n  \"archived\": [\n    {\n      \"name\": \"Acme\",\n      \"slug\": \"acme\"\n    }\n  ]\n}");

  // A live map of the same slug keeps the archived one where it is.
  map("acme", "name: New\n");
  // Neither direction overwrites: restoring stops at the live folder, and archiving stops at the
  // archived one.
  EXPECT_EQ(rpc_message(here("archive_map", R"({"map": "acme", "restore": true})")),
            "Notes/leadloom/maps/acme/ exists already: a live map has the slug `acme`");
  EXPECT_EQ(rpc_message(here("archive_map", R"({"map": "acme"})")),
            "Notes/leadloom/archived-maps/acme/ already exists: move or rename it before archiving `acme` again");
  // Freeing the live slug is what lets the same restore call succeed.
  fs::remove_all(vault / "Notes/leadloom/maps/acme");
  EXPECT_EQ(codec::parse_json_value(text(here("archive_map", R"({"map": "acme", "restore": true})"))).value()["folder"],
            "Notes/leadloom/maps/acme");
  EXPECT_EQ(read_file(vault / "Notes/leadloom/maps/acme/parties/p.md"), "party\n");
  // The restore moved the folder and did not copy it, so a second one finds nothing in the
  // archive.
  EXPECT_EQ(rpc_message(here("archive_map", R"({"map": "acme", "restore": true})")),
            "there is no archived map `acme` (Notes/leadloom/archived-maps/acme/map.md)");
}

TEST_F(RevenueMapToolsTest, CompaniesAreAskedOfTheDaemon) {
  // No daemon is running yet, which is an internal error and not a fault in the arguments.
  EXPECT_EQ(rpc_error(here("zel_companies", R"({"name": "Acme"})")).first, kRpcInternalError);
  FakeDaemon daemon;
  std::string body;
  std::string reply = R"({"companies": [], "searched": ["register"]})";
  daemon.answer_posts("/zel/companies", &reply, &body);
  EXPECT_EQ(text(here("zel_companies", R"({"name": "Acme", "limit": 5, "follow": true})")),
            "{\n  \"companies\": [],\n  \"searched\": [\n    \"register\"\n  ]\n}");
  // Fields the caller left out are sent as null, not dropped, and a missing action becomes find.
  EXPECT_EQ(codec::parse_json_value(body).value(),
            json::parse(R"({"action": "find", "name": "Acme", "domain": null, "registry_id": null, "market": null,
                "sector": null, "size": null, "revenue": null, "status": null, "limit": 5, "cursor": null,
                "follow": true, "workspace_id": null})"));
  // The action is passed on with its spaces; the tool does not trim it.
  here("zel_companies", R"({"action": " changes "})");
  EXPECT_EQ(codec::parse_json_value(body).value()["action"], " changes ");
  // An answer that is not JSON is null.
  reply = "oops";
  EXPECT_EQ(text(here("zel_companies", "{}")), "null");
}

}  // namespace
}  // namespace qm::test
