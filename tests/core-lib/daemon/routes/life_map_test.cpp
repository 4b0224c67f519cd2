// The People map's routes on a vault with person notes and a set-up answer:
// sync, view, one person and what the user says.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "life_route_fixture.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Four people stand behind the counts checked below: Anna, Bo and the user have person notes,
// while Cy appears in the set-up answer alone.
class LifeMapRoutesTest : public test::LifeRouteTest {
 protected:
  void SetUp() override {
    // The base brings the server up first, so the notes below reach the vault while the daemon is
    // already running, and a sync has to find them on disk.
    LifeRouteTest::SetUp();
    write_file("vault/Registry/me/people/anna.md",
               "---\nname: Anna\nrelationship_to_user: daughter\nphoto_count: 40\n---\n");
    write_file("vault/Registry/me/people/bo.md",
               "---\nname: Bo\nrelationship_to_user: friend\nphoto_count: 3\n---\n");
    // The is_me note marks the user, who gets no party note and is not counted among the people.
    write_file("vault/Registry/me/people/me.md", "---\nname: Me\nis_me: true\n---\n");
    write_file("vault/Notes/life/months/2024/03.md", "---\npeople: [Bo]\n---\n");
    // Cy is given as a name with a relationship after the equals sign; "Me" stands without one and
    // adds nobody to the map.
    write_file("vault/Notes/setup.md", "# Setup\n\n- named: Cy=neighbour; Me\n");
  }
  // Failures here are recorded without stopping the test, since googletest's ASSERT macros need a
  // void function. A body that does not parse comes back as null JSON, so the caller's own checks
  // fail next.
  nlohmann::json get_json(const std::string& target) {
    auto reply = test::http_get(port, target);
    EXPECT_EQ(reply.status, 200) << target;
    auto value = codec::parse_json_value(reply.body);
    EXPECT_TRUE(value) << reply.body;
    return value ? *value : nlohmann::json();
  }
};

TEST_F(LifeMapRoutesTest, SyncViewPersonAndSay) {
  // These two calls must come before the first sync: with no map built, a person is refused while
  // the view still answers ok with no people and no drawing.
  EXPECT_EQ(test::http_get(port, "/life/map/person?slug=bo").body,
            R"({"error":"the life map is not built yet","ok":false})");
  EXPECT_EQ(test::http_get(port, "/life/map/view").body,
            R"({"ok":true,"people":0,"screen":null,"svg":null})");

  auto sync = post("/life/map/sync", "");
  ASSERT_EQ(sync.status, 200);
  auto written = codec::parse_json_value(sync.body);
  ASSERT_TRUE(written && written->contains("written")) << sync.body;
  EXPECT_GE((*written)["written"].get<int>(), 5);
  EXPECT_TRUE(fs::exists(vault / "Notes/quillmere/maps/life/map.md"));
  EXPECT_TRUE(fs::exists(vault / "Notes/quillmere/maps/life/parties/bo.md"));
  EXPECT_TRUE(fs::exists(vault / "Notes/quillmere/maps/life/parties/cy.md"));
  EXPECT_TRUE(fs::exists(vault / "Notes/quillmere/who/anna.md"));
  EXPECT_FALSE(fs::exists(vault / "Notes/quillmere/maps/life/parties/me.md"));
  // Nothing in the vault has changed since the first sync, so a second one must write no note at
  // all.
  EXPECT_EQ(post("/life/map/sync", "").body, R"({"written":0})");

  auto view = get_json("/life/map/view");
  EXPECT_EQ(view["ok"], true);
  EXPECT_TRUE(view["svg"].is_string());
  EXPECT_THAT(view["svg"].get<std::string>(), ::testing::StartsWith("<svg"));
  // The three are Anna, Bo and Cy.
  EXPECT_EQ(view["people"], 3);
  EXPECT_TRUE(view["screen"].is_null());
  auto with_screen = get_json("/life/map/view?view=network&screen=true");
  EXPECT_TRUE(with_screen["screen"].is_object());
  // The screen's keys come in byte order ("ring_totals" before "rings").
  const std::string text = test::http_get(port, "/life/map/view?view=network&screen=true").body;
  // The raw text is searched because nlohmann::json sorts its keys on parsing and would hide the
  // order the server sent. In bytes "_" (0x5F) comes before "s" (0x73), which puts "ring_totals"
  // ahead of "rings".
  EXPECT_NE(text.find(R"({"board":{"by_party":)"), std::string::npos) << text.substr(0, 200);
  EXPECT_LT(text.find(R"("ring_totals":)"), text.find(R"("rings":)"));
  EXPECT_EQ(test::http_get(port, "/life/map/view?view=board").body,
            R"({"error":"board is not a view of the life map","ok":false})");
  EXPECT_EQ(test::http_get(port, "/life/map/view?screen=maybe").status, 400);

  auto bo = get_json("/life/map/person?slug=bo");
  EXPECT_EQ(bo["ok"], true);
  EXPECT_EQ(bo["name"], "Bo");
  // The month comes from the path months/2024/03.md, whose people list names Bo.
  EXPECT_EQ(bo["months"], nlohmann::json::array({"2024-03"}));
  EXPECT_FALSE(bo["log"].empty());
  EXPECT_EQ(bo["who"][0], nlohmann::json({{"key", "close"}, {"label_key", "people_who_close"}}));
  EXPECT_EQ(bo["who"].size(), 5u);
  EXPECT_EQ(test::http_get(port, "/life/map/person?slug=zed").body,
            R"({"error":"zed is not on the map","ok":false})");

  // The words hold a long dash and a line break. They are stored as "My brother - really": the
  // dash becomes a hyphen and the break a space, which keeps them on one line.
  auto said = post("/life/map/say", R"({"slug": "bo", "who": "family", "words": "My brother —\nreally"})");
  EXPECT_EQ(said.body, R"({"ok":true})");
  const std::string party = test::read_file(vault / "Notes/quillmere/maps/life/parties/bo.md");
  EXPECT_THAT(party, HasSubstr("sector: family"));
  EXPECT_THAT(party, HasSubstr("My brother - really"));
  // The answer shows at once, with no sync between saying it and reading the person again.
  EXPECT_EQ(get_json("/life/map/person?slug=bo")["kind"], "Family");

  // A slug with path parts gets a different refusal from a well-formed one that has no record,
  // such as zed below.
  EXPECT_EQ(post("/life/map/say", R"({"slug": "../bo", "who": "friend"})").body,
            R"({"error":"not a person on the map","ok":false})");
  EXPECT_EQ(post("/life/map/say", R"({"slug": "zed", "who": "friend"})").body,
            R"({"error":"zed has no record yet","ok":false})");
  EXPECT_EQ(post("/life/map/say", R"({"slug": "bo", "who": "boss"})").status, 422);
}

}  // namespace
}  // namespace qm
