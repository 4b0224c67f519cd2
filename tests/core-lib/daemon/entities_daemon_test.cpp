// Entity generation and the entity routes in the running daemon, on a vault
// with photo notes and hand-written person, place and group notes and no
// photo library: start-up writes the photo source note and the people
// index, POST /generate-entities runs again and writes nothing new, and the
// application reads and corrects the notes through the entity routes.

#include <chrono>

#include <gtest/gtest.h>

#include "daemon_process.hpp"
#include "http_test_client.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/user_dirs.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a vault whose numbers the test below expects as exact texts, so a change to a photo or
// person here changes the expected source note and people index too. No daemon runs yet during
// SetUp; the test starts it on the finished vault.
class EntitiesDaemonTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::create_directories(vault_ / "Notes");
    auto config = app_config::default_app_config();
    config.quillmere_path = vault_.string();
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config.active_identity_id = "me";
    // The configuration goes to disk because the daemon is a separate process: it can learn the
    // vault path and the active identity only from what is written before it starts.
    ASSERT_TRUE(config_service::write_config_file(config));

    // Of the three photos of "me", one names people (1/3, written as 33%) and two have coordinates
    // (2/3, written as 66%, so the percentage is cut and not rounded).
    photo("me/photos/a.md", "2024-05-01T10:00:00Z", "people: [Ann]\nlatitude: 48.1\nlongitude: 11.5\n");
    photo("me/photos/b.md", "2024-06-02T08:00:00Z", "latitude: 52.5\nlongitude: 13.4\n");
    // The oldest photo of "me" lies half an hour before midnight UTC. It gives date_range_start
    // 2023-12-31; a shift to a zone east of UTC would make it 2024-01-01.
    photo("me/photos/c.md", "2023-12-31T23:30:00Z", "");
    // Belongs to another identity. If it were counted, the source note would show four assets and
    // a range starting in 2010.
    photo("other/photos/d.md", "2010-01-01T00:00:00Z", "people: [Zed]\n");
    // Each of the four people lands in a different section of the index: is_me puts Ann under
    // "You", "Friend (school)" puts Bob under "Friends", "Partner" puts Cara under "Family", and
    // Dan, with no relationship, goes under "Others".
    person("ann", "name: Ann\nslug: ann\nfirst_seen: 2020-01-01\nlast_seen: 2024-05-01\n"
                  "photo_count: 10\nis_me: true\n");
    person("bob", "name: Bob\nslug: bob\nfirst_seen: 2021-01-01\nlast_seen: 2022-01-01\n"
                  "photo_count: 5\nrelationship_to_user: Friend (school)\n");
    person("cara", "name: Cara\nslug: cara\nfirst_seen: 2019-02-03\nlast_seen: 2024-01-01\n"
                   "photo_count: 5\nrelationship_to_user: Partner\n");
    // Has neither first_seen nor a relationship, which the index shows as "?" and as a dash.
    person("dan", "name: Dan\nslug: dan\nlast_seen: 2023-03-03\nphoto_count: 2\n");
    // Notes that generation must leave alone. The first has frontmatter that does not parse (an
    // unclosed list), and it is not counted among the 4 people of the index.
    hand_notes_ = {
        write_file(registry() / "me/people/broken.md", "---\nname: [no\n---\nHand.\n"),
        write_file(registry() / "me/places/home.md",
                   "---\nentity_type: place\nname: Home\nslug: home\nlocality: Here\n"
                   "country: There\nconfidence: high\n---\nOur flat.\n"),
        write_file(registry() / "me/groups/family.md",
                   "---\nentity_type: group\nname: Family\nslug: family\nconfidence: low\n---\n"),
    };
    // Read back before the daemon starts, so that the later comparison is with the bytes as they
    // were on disk.
    for (const auto& note : hand_notes_) hand_texts_.push_back(test::read_file(note));
  }

  fs::path registry() const { return vault_ / "Registry"; }
  // The identity is the part of rel before the first slash, "me" for "me/photos/a.md". The text in
  // more is put right before the closing fence, so it must be empty or end with a newline.
  void photo(const std::string& rel, const std::string& at, const std::string& more) {
    const std::string identity = rel.substr(0, rel.find('/'));
    write_file(registry() / rel, "---\ncaptured_at: " + at + "\nstatus: done\nidentity: " +
                                     identity + "\nvisual_status: done\n" + more + "---\n");
  }
  // As with photo(), keys must end with a newline, because the confidence key follows it directly.
  void person(const std::string& slug, const std::string& keys) {
    write_file(registry() / "me/people" / (slug + ".md"),
               "---\nentity_type: person\n" + keys + "confidence: high\n---\nAbout " + slug + ".\n");
  }
  test::HttpReply post(std::uint16_t port, std::string target, std::string body = "{}") {
    return test::http_call(port, {"POST", std::move(target),
                                  {{"Content-Type", "application/json"}}, std::move(body)});
  }

  fs::path vault_;
  std::vector<fs::path> hand_notes_;
  std::vector<std::string> hand_texts_;
};

TEST_F(EntitiesDaemonTest, GenerationWritesTheSourceNoteAndPeopleIndexOnceAndRoutesEditNotes) {
  // Port 0 lets the system choose a free port, which is then read from the daemon's log. The watch
  // interval of 600000 ms is ten minutes, so a periodic pass is unlikely to write files between
  // the two time checks below.
  test::Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "600000"}}, {}});
  // Returns only after the log also says that watching has begun, so the files of the start-up run
  // can be checked at once. A result of 0 means that one of the two lines did not come.
  const auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();

  // Start-up ran the generation before the watch loop began.
  const fs::path source = registry() / "me/sources/apple-photos.md";
  const fs::path index = vault_ / "Notes/life/people/INDEX.md";
  // Checks the whole text, so the order of the keys counts too. One photo in three with people
  // rates as medium coverage, two in three with coordinates as high.
  EXPECT_EQ(test::read_file(source),
            "---\nentity_type: source\nname: Apple Photos\nslug: apple-photos\ntype: photos\n"
            "date_range_start: 2023-12-31\ndate_range_end: 2024-06-02\nasset_count: 3\n"
            "people_coverage: medium\nlocation_coverage: high\n"
            "quality_notes: 33% of photos have people tagged, 66% have GPS coordinates.\n---\n")
      << daemon.err();
  ASSERT_TRUE(fs::exists(source));
  // The "Others" table has a Relationship column and "Friends" has none, so Bob's "Friend
  // (school)" decides his section but is not printed.
  EXPECT_EQ(test::read_file(index),
            "# People\n\n**4** people identified from Apple Photos.\n\n"
            "## You\n\n**Ann** \u2014 10 photos (2020-01-01 \u2013 2024-05-01)\n\n"
            "## Family\n\n| Person | Relationship | Photos | Years |\n"
            "|--------|-------------|--------|-------|\n"
            "| Cara | Partner | 5 | 2019-02-03 \u2013 2024-01-01 |\n\n"
            "## Friends\n\n| Person | Photos | Years |\n|--------|--------|-------|\n"
            "| Bob | 5 | 2021-01-01 \u2013 2022-01-01 |\n\n"
            "## Others\n\n| Person | Relationship | Photos | Years |\n"
            "|--------|-------------|--------|-------|\n"
            "| Dan | \u2014 | 2 | ? \u2013 2023-03-03 |\n\n"
            "---\n*Auto-generated by " +
                user_dirs::app_name() +
                ". Relationships can be corrected in the app or via MCP (`update_entity`).*\n");

  // A second run on the unchanged vault writes nothing.
  const auto source_time = fs::last_write_time(source), index_time = fs::last_write_time(index);
  // Opened before the request: events go only to those who are subscribed when they are sent, so a
  // quick run could finish unseen if the stream came second.
  test::HttpStream stream(port, test::HttpCall{"GET", "/progress", {}, {}});
  ASSERT_EQ(stream.status(), 200);
  // The reply says only that the run has started. The file checks have to wait for the completion
  // event on the stream.
  EXPECT_EQ(post(port, "/generate-entities").body,
            R"({"message":"Entity generation started","ok":true})");
  auto done = stream.read_until("\"entity-generation-complete\"", 120s);
  ASSERT_TRUE(done) << daemon.err();
  // The first read stops at the event's name; this one goes on to the blank line that ends a
  // server-sent event, and so holds the payload.
  auto payload = stream.read_until("\n\n", 10s);
  ASSERT_TRUE(payload);
  EXPECT_NE(payload->find(R"("payload":{"events_created":0,"groups_created":0,"people_created":0,)"
                          R"("people_updated":0,"places_created":0})"),
            std::string::npos)
      << *payload;
  // Comparing times and not texts also catches a rewrite with the same content, which would wake
  // file watchers and sync tools for nothing.
  EXPECT_EQ(fs::last_write_time(source), source_time);
  EXPECT_EQ(fs::last_write_time(index), index_time);
  for (std::size_t i = 0; i < hand_notes_.size(); ++i)
    EXPECT_EQ(test::read_file(hand_notes_[i]), hand_texts_[i]) << hand_notes_[i];

  // The entity routes, as exact texts.
  const std::string bob = (registry() / "me/people/bob.md").string();
  // The backslashes are part of the expected text: the list of types is quoted inside a JSON
  // string, so its quotes arrive escaped.
  const std::string types =
      R"([\"people\", \"places\", \"groups\", \"devices\", \"sources\", \"events\", \"eras\", \"narratives\"])";
  // Pairs of target and exact reply. A note with unreadable frontmatter still gives its body, with
  // frontmatter null. The type must be the plural folder name, so "person" is refused. A slug with
  // "..", a backslash (%5C) or a NUL byte (%00) is refused as invalid, while a well-formed but
  // unknown one is reported as not found.
  const std::pair<std::string, std::string> reads[] = {
      {"/entity/people/bob",
       R"({"body":"About bob.\n","entity_type":"people","frontmatter":{"confidence":"high",)"
       R"("entity_type":"person","first_seen":"2021-01-01","last_seen":"2022-01-01","name":"Bob",)"
       R"x("photo_count":5,"relationship_to_user":"Friend (school)","slug":"bob"},"ok":true,"path":")x" +
           bob + R"(","slug":"bob"})"},
      {"/entity/people/broken",
       R"({"body":"Hand.\n","entity_type":"people","frontmatter":null,"ok":true,"path":")" +
           (registry() / "me/people/broken.md").string() + R"(","slug":"broken"})"},
      {"/entity/person/bob",
       R"({"error":"Invalid entity type 'person'. Must be one of: )" + types + R"(","ok":false})"},
      {"/entity/people/a..b", R"({"error":"Invalid slug","ok":false})"},
      {"/entity/people/a%5Cb", R"({"error":"Invalid slug","ok":false})"},
      {"/entity/people/a%00b", R"({"error":"Invalid slug","ok":false})"},
      {"/entity/people/nobody",
       R"({"error":"Entity file not found: people/nobody.md","ok":false})"},
  };
  for (const auto& [target, answer] : reads) {
    auto reply = test::http_get(port, target);
    // Refusals come with status 200 as well; a caller has to look at "ok" in the body.
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.body, answer) << target;
  }

  // Only the fields listed in the reply can be changed through this route; name is not one of
  // them, and the re-read below still goes by the slug bob.
  EXPECT_EQ(post(port, "/entity/people/bob/field", R"({"field":"name","value":"B"})").body,
            R"({"error":"Field 'name' is not editable. Allowed fields: [\"relationship_to_user\", )"
            R"(\"is_me\", \"aliases\", \"groups\", \"group_type\", \"primary_owner\"]","ok":false})");
  // The \n is a JSON escape, so the value holds a real line break followed by "is_me: true".
  // Written without quoting, it would become a second key of the frontmatter.
  EXPECT_EQ(post(port, "/entity/people/bob/field",
                 R"({"field":"relationship_to_user","value":"Friend\nis_me: true"})")
                .body,
            R"({"ok":true})");
  // The stream opened for the generation is still subscribed, so the update of the note arrives on
  // it as well.
  auto updated = stream.read_until("\"entity-updated\"", 30s);
  ASSERT_TRUE(updated);
  auto update = stream.read_until("\n\n", 10s);
  ASSERT_TRUE(update);
  EXPECT_NE(update->find(R"("payload":{"entity_type":"people","field":"relationship_to_user",)"
                         R"("slug":"bob"})"),
            std::string::npos)
      << *update;
  // The body is trimmed on saving: the outer line breaks and the spaces around "Best friend." go
  // away.
  EXPECT_EQ(post(port, "/entity/people/bob/notes", R"({"body":"\n  Best friend.  \n"})").body,
            R"({"ok":true})");
  auto reread = test::http_get(port, "/entity/people/bob").body;
  // The leading line break is the blank line that saving puts between the closing fence and the
  // body; the last one ends the file.
  EXPECT_NE(reread.find(R"("body":"\nBest friend.\n")"), std::string::npos) << reread;
  // The value comes back as one string with its line break, and the next check finds no is_me key,
  // so the edit changed one field and added none.
  EXPECT_NE(reread.find(R"("relationship_to_user":"Friend\nis_me: true")"), std::string::npos)
      << reread;
  EXPECT_EQ(reread.find(R"("is_me")"), std::string::npos) << reread;
}

}  // namespace
}  // namespace qm
