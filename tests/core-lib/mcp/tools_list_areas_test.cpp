// The life-areas view that list_areas answers, which this program catalogues
// but does not offer: through a server that routes every group, as this
// program runs it, and as the life-areas edition runs it (tabs, cards,
// areas run here, handed to other apps or still in tabs, the first answer).

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "mcp/tools_workstreams.hpp"
#include "mcp_fixture.hpp"
#include "services/life_areas/areas_view.hpp"
#include "services/life_areas/help_list_setup.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using product_editions::Edition;

// Builds a vault of small Markdown files and checks the JSON view made from them. A card reaches a
// tab through its workstream, whose CHARTER.md names an area, which areas.md puts in a set; a card
// can also name its books directly. The helpers write cards and charters, and areas() asks for one
// tab and parses the answer. SetUp makes a second server after the fixture's own, which does not
// offer the tool. Tests add files between calls and expect the next answer to show them.
class ListAreasToolTest : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    every_group = every_group_server();
  }
  // An empty argument leaves the parameter unset, which asks for the Personal tab. An answer that
  // is not JSON fails the test and gives back null.
  json areas(std::string_view set = "") {
    ListAreasParams p;
    if (!set.empty()) p.set = std::string(set);
    auto value = codec::parse_json_value(text(tools_workstreams::list_areas_in(Edition::Tendwell, every_group, p)));
    EXPECT_TRUE(value);
    return value ? *value : json();
  }
  // The fields go in right before the closing dashes, so they must end with a newline. The status
  // is always open; a settled card has to be written by hand.
  void card(const std::string& slug, const std::string& fields) {
    write_file(vault / "Registry/me/questions" / (slug + ".md"),
               "---\nstatus: open\nquestion: \"" + slug + "?\"\n" + fields + "---\n\nBody.\n");
  }
  // The area is given as the slug of its heading in areas.md, so "## Home" is "home".
  void workstream(const std::string& name, const std::string& area) {
    write_file(vault / "Notes/tendwell/workstreams" / name / "CHARTER.md",
               "---\narea: " + area + "\n---\n# " + name + "\n\nDoes " + name + ".\n");
  }
  // Takes one key from a list of objects in order, so a single comparison covers members, order
  // and count.
  static std::vector<std::string> slugs(const json& list, const char* key = "slug") {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item[key].get<std::string>());
    return out;
  }
  McpServer every_group;
};

TEST_F(ListAreasToolTest, AnEmptyVaultAsThisProgramRunsIt) {
  // The fixture's server does not route the tool, so the call ends as an RpcError before any view
  // is built.
  EXPECT_EQ(rpc_message(call("list_areas")), "tool not found");
  const std::string answer = text(mcp_server::call_tool(every_group, "list_areas", json::object()));
  // The comparison is on text, so it pins the order of the keys too, and that empty lists and
  // nulls are written out instead of left away. The Personal tab is there even without a set file.
  EXPECT_EQ(answer, R"({
  "sets": [
    {
      "slug": "",
      "name": "Personal",
      "waiting": 0
    }
  ],
  "set": "",
  "needs_you": [],
  "run_here": [],
  "handed_to": [],
  "still_tabs": [],
  "unplaced": [],
  "has_areas": false,
  "first_answer": null,
  "getting_ready": null
})");
}

TEST_F(ListAreasToolTest, TabsCardsAndAreasOfTheLifeAreasEdition) {
  // The file name is the tab's slug, and the front matter gives its shown name.
  write_file(vault / "Notes/tendwell/sets/acme.md", "---\nname: Acme Oy\n---\n");
  write_file(vault / "Notes/tendwell/sets/beta.md", "---\nname: beta\n---\n");
  // The "runs" line sorts the areas: "here" goes to run_here, another app to handed_to, and Garden
  // without one stays in still_tabs. Sleep, run by "health", shows up in none of the three. An
  // area without a set belongs to Personal.
  write_file(vault / "Notes/tendwell/areas.md",
             "# Areas\n## Home\nruns: here\ntabs: `Meals`, Chores\n## Company\nruns: here\nset: acme\n"
             "## Money\nruns: coinwise\n## Bills\nruns: Coinwise\n## Sleep\nruns: health\n## Garden\n"
             "## Books\nruns: tallyhand\nset: acme\n");
  workstream("meals", "home");
  workstream("sales", "company");
  // No heading in areas.md matches "nowhere", so this workstream ends up among the unplaced.
  workstream("stray", "nowhere");
  card("loose-old", "asked_at: 2025-01-01T08:00:00Z\n");
  // The actions are split at the bars and the blank one is dropped, which leaves a, b and c.
  card("loose-new", "asked_at: 2025-02-01T08:00:00Z\nsuggested_actions: a|b||c\n");
  card("meals-late", "workstream: meals\nasked_at: 2025-03-01T08:00:00Z\n");
  card("meals-early", "workstream: meals\nasked_at: 2025-01-15T08:00:00Z\n");
  card("sales-q", "workstream: sales\nasked_at: 2025-01-10T08:00:00Z\n");
  // This card has no workstream; its books line alone puts it under beta.
  card("for-beta", "books: beta\n");
  // No charter exists for "gone", so the card is treated as a loose one. Without a date it comes
  // after the dated loose cards.
  card("unknown-ws", "workstream: gone\n");
  write_file(vault / "Registry/me/questions/settled.md", "---\nstatus: answered\n---\n");
  // Coinwise keeps its vault in the home folder, with one open card.
  write_file(home() / "Coinwise/Registry/me/questions/c.md", "---\nstatus: open\n---\n");

  auto personal = areas();
  // Tabs: Personal first, then by name; waiting counts a card's books or its
  // workstream's set.
  EXPECT_EQ(slugs(personal["sets"]), (std::vector<std::string>{"", "acme", "beta"}));
  // The three loose cards show under this tab but are not counted in it, so the number is 2 and
  // not 5.
  EXPECT_EQ(personal["sets"][0]["waiting"], 2);  // meals-late, meals-early
  EXPECT_EQ(personal["sets"][1]["waiting"], 1);  // sales-q
  EXPECT_EQ(personal["sets"][2]["waiting"], 1);  // for-beta
  EXPECT_EQ(personal["set"], "");
  // Loose cards newest first (show under every tab), then the workstreams'
  // cards oldest first.
  EXPECT_EQ(slugs(personal["needs_you"]),
            (std::vector<std::string>{"loose-new", "loose-old", "unknown-ws", "meals-early", "meals-late"}));
  EXPECT_EQ(personal["needs_you"][0]["suggested_actions"], json({"a", "b", "c"}));
  EXPECT_EQ(personal["needs_you"][2]["area"], nullptr);
  EXPECT_EQ(personal["needs_you"][2]["books"], nullptr);
  EXPECT_EQ(personal["needs_you"][3]["area"], "home");
  // Company is run here as well, but it belongs to acme and must not appear under Personal.
  ASSERT_EQ(personal["run_here"].size(), 1u);
  EXPECT_EQ(personal["run_here"][0]["slug"], "home");
  // The backticks around Meals are stripped, so both ways of writing a tab give a plain name.
  EXPECT_EQ(personal["run_here"][0]["tabs"], json({"Meals", "Chores"}));
  EXPECT_EQ(slugs(personal["run_here"][0]["workstreams"], "name"), (std::vector<std::string>{"meals"}));
  EXPECT_EQ(personal["run_here"][0]["workstreams"][0]["set"], "");
  EXPECT_EQ(personal["run_here"][0]["waiting"], 2);
  // "coinwise" and "Coinwise" are one app, so Money and Bills share an entry. Its count comes from
  // the open card in that app's own vault.
  EXPECT_EQ(personal["handed_to"], json::parse(R"([{"app": "coinwise", "app_name": "Coinwise",
      "bundle_id": "app.coinwise.Coinwise", "areas": ["Money", "Bills"], "waiting": 1}])"));
  EXPECT_EQ(slugs(personal["still_tabs"]), (std::vector<std::string>{"garden"}));
  EXPECT_EQ(slugs(personal["unplaced"], "name"), (std::vector<std::string>{"stray"}));
  EXPECT_EQ(personal["has_areas"], true);
  EXPECT_FALSE(personal.contains("setting_up"));
  EXPECT_FALSE(personal.contains("help_ticked"));

  // The tab name is trimmed before it is looked up.
  auto acme = areas(" acme ");
  EXPECT_EQ(acme["set"], "acme");
  EXPECT_EQ(slugs(acme["needs_you"]), (std::vector<std::string>{"loose-new", "loose-old", "unknown-ws", "sales-q"}));
  // The card has no books line; the value comes from sales, its area Company and that area's set.
  EXPECT_EQ(acme["needs_you"][3]["books"], "acme");
  EXPECT_EQ(slugs(acme["run_here"]), (std::vector<std::string>{"company"}));
  // Tallyhand keeps no vault in the home folder: its count is unknown.
  EXPECT_EQ(acme["handed_to"], json::parse(R"([{"app": "tallyhandai", "app_name": "Tallyhand",
      "bundle_id": "app.tallyhandai.Tallyhand", "areas": ["Books"], "waiting": null}])"));
  // The stray workstream is listed under Personal and not repeated here.
  EXPECT_TRUE(acme["unplaced"].empty());
  EXPECT_EQ(acme["first_answer"], nullptr);
  EXPECT_FALSE(acme.contains("help_ticked"));

  // The tab beta has a card but no area, and a card alone does not make has_areas true.
  EXPECT_EQ(areas("beta")["has_areas"], false);
  EXPECT_EQ(areas("nope")["set"], "");  // an unknown tab falls back to Personal
}

TEST_F(ListAreasToolTest, FirstAnswerAndGettingReady) {
  // An answered setup card with no first answer yet is the state in which the waiting line is
  // shown.
  write_file(vault / "Registry/me/questions/setup-business.md", "---\nstatus: answered\n---\n");
  EXPECT_EQ(areas()["getting_ready"],
            "Reading what you picked. Your things appear here in a minute or two.");
  // The first answer titles the things once a card names one of them.
  write_file(vault / "Notes/tendwell/first-answer.md",
             "---\nthings: [\"meals\", 'sleep', chores]\nleft_out: [garden, , bills]\nhad_words: true\n---\n");
  // The waiting line goes as soon as the first-answer file exists, while first_answer stays null
  // until a card belongs to one of its things.
  EXPECT_EQ(areas()["getting_ready"], nullptr);
  EXPECT_EQ(areas()["first_answer"], nullptr);
  workstream("meals", "home");
  card("meals-first", "workstream: meals\n");
  // List items may be in double quotes, single quotes or none, and the blank one in left_out is
  // dropped. All 3 things count, though just meals has a workstream and a card.
  EXPECT_EQ(areas()["first_answer"], json::parse(R"({"title": "Here's what I heard: 3 things",
      "sub": "Each one says the one thing I need to know first. Answer them one at a time.",
      "left_out_line": "Left out, as you said: garden, bills.", "things": ["meals", "sleep", "chores"],
      "left_out": ["garden", "bills"]})"));
  // The flag stands for had_words: true gives "heard", as above, and false gives "picked". A count
  // of 1 takes the singular.
  EXPECT_EQ(areas_view::first_answer_title(false, 1), "Here's what you picked: 1 thing");
}

TEST_F(ListAreasToolTest, SettingUpCountsTheTickedLinesThatAreReady) {
  help_list::HelpList list;
  list.entries.push_back({"Not this one", std::nullopt, false});
  // A false result is the good one here, so the test goes on when write_help_list returns nothing
  // to report.
  ASSERT_FALSE(help_list_setup::write_help_list(vault, list));
  EXPECT_FALSE(areas().contains("setting_up"));  // nothing ticked
  // A list with nothing ticked gives 0, whereas a vault without a list had no help_ticked key at
  // all.
  EXPECT_EQ(areas()["help_ticked"], 0);

  list.entries.push_back({"Learn the cello", std::nullopt, true});
  list.entries.push_back({"Bake bread", std::nullopt, true});
  // The same list is written again with two more entries, replacing the earlier file.
  ASSERT_FALSE(help_list_setup::write_help_list(vault, list));
  EXPECT_EQ(areas()["setting_up"], "Setting up what you ticked: 0 of 2 ready. The rest follow by themselves.");
  EXPECT_EQ(areas()["help_ticked"], 2);
  // A workstream is ready once it has work: a job in its queue, or a card.
  workstream("learn-the-cello", "music");
  // The folder name matches the title "Learn the cello" in lower case with hyphens, but a charter
  // alone does not make the workstream ready.
  EXPECT_EQ(areas()["setting_up"], "Setting up what you ticked: 0 of 2 ready. The rest follow by themselves.");
  write_file(vault / "Notes/tendwell/workstreams/learn-the-cello/queue/a.md", "---\nstatus: done\n---\n");
  EXPECT_EQ(areas()["setting_up"], "Setting up what you ticked: 1 of 2 ready. The rest follow by themselves.");
  // The second workstream gets ready through a card instead of a queued job. At 2 of 2 the line
  // disappears, while the number of ticked entries stays.
  workstream("bake-bread", "home");
  card("bread-first", "workstream: bake-bread\n");
  EXPECT_FALSE(areas().contains("setting_up"));
  EXPECT_EQ(areas()["help_ticked"], 2);
}

TEST_F(ListAreasToolTest, WorkstreamWorkAndTheAreasSet) {
  write_file(vault / "Notes/tendwell/areas.md", "# Areas\n## Company\nruns: here\nset: acme\n## Home\nruns: here\n");
  workstream("sales", "company");
  workstream("meals", "home");
  // The set is found through the charter's area: sales is in Company, which is in acme. An area
  // without a set and an unknown workstream both give nullopt, so the caller cannot tell them
  // apart.
  EXPECT_EQ(areas_view::workstream_area_set(vault, Edition::Tendwell, "sales"), "acme");
  EXPECT_EQ(areas_view::workstream_area_set(vault, Edition::Tendwell, "meals"), std::nullopt);
  EXPECT_EQ(areas_view::workstream_area_set(vault, Edition::Tendwell, "none"), std::nullopt);

  // The open cards are handed in by the caller; with none given and no queue, a charter by itself
  // is not work.
  EXPECT_FALSE(areas_view::workstream_has_work(vault, Edition::Tendwell, "sales", {}));
  // A finished job still counts as work; so does an open card naming it.
  write_file(vault / "Notes/tendwell/workstreams/sales/queue/2025-01-01-a.md", "---\nstatus: done\n---\n");
  EXPECT_TRUE(areas_view::workstream_has_work(vault, Edition::Tendwell, "sales", {}));
  // Meals has no queue, so the answer rests on the card's text, whose front matter names the
  // workstream.
  EXPECT_TRUE(areas_view::workstream_has_work(vault, Edition::Tendwell, "meals",
                                              {{"c", "---\nworkstream: meals\n---\n"}}));
}

}  // namespace
}  // namespace qm::test
