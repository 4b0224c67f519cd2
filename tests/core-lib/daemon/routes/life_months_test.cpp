// The month and year entry routes and the home narrative over a vault made
// here: keys that are not months, listing and reading, the saved month's
// exact note, keys kept on a save, the years with and without months, the
// people and photos shown, and the five narrative notes.

#include <gtest/gtest.h>

#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/routes.hpp"
#include "services/life/life_months.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Starts a server for each test over an empty vault; the tests write their own notes while it
// runs, so each request has to see the files as they are then.
class LifeMonthsRoutesTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // The config has to be in place before the server starts, so that the daemon comes up with
    // this vault.
    test::write_vault_config(root() / "vault");
    auto started = routes::start_server(DaemonState::create(), http::ServerOptions{});
    // A failed start ends SetUp before the result is moved from, and googletest then skips the
    // test body, so the helpers below can use server without a check.
    ASSERT_TRUE(started) << started.error().display();
    server = std::move(*started);
  }
  fs::path life() const { return root() / "vault/Notes/life"; }
  test::HttpReply get(const std::string& target) { return test::http_get(server->port(), target); }
  test::HttpReply put(const std::string& target, const std::string& body) {
    return test::http_call(server->port(), {"PUT", target, {{"Content-Type", "application/json"}}, body});
  }
  std::unique_ptr<http::Server> server;
};

TEST_F(LifeMonthsRoutesTest, OnlyMonthKeysNameMonthNotes) {
  // The file name lacks its leading zero, so this note does not count as March 2024.
  write_file("vault/Notes/life/months/2024/3.md", "---\nentry: x\n---\n");
  // Months 13 and 00 are out of range, 24-01 has a short year, 2024-1 a short month and 2024-03-01
  // a day too many. 2024-03 is a proper key, but the note 3.md does not answer to it.
  for (const char* key : {"2024-13", "24-01", "2024-1", "2024-03", "2024-03-01", "2024-00"}) {
    auto reply = get(std::string("/life/months/") + key);
    EXPECT_EQ(reply.status, 404) << key;
    EXPECT_EQ(reply.body, "") << key;
  }
  // The list stays empty although months/2024/3.md exists, and the folder is named even when
  // nothing is in it.
  EXPECT_EQ(get("/life/months").body,
            R"({"months":[],"months_dir":")" + (life() / "months").string() + R"("})");
  EXPECT_EQ(get("/life/years/24").status, 404);
}

TEST_F(LifeMonthsRoutesTest, AMonthSavedOnANewNoteIsDraftedAndEditedAndKeepsOtherKeysOnASecondSave) {
  // The spaces around the word are trimmed before saving, so both the note and the reply hold
  // "word".
  auto reply = put("/life/months/2024-03", R"({"body": "  word  "})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const fs::path note = life() / "months/2024/03.md";
  EXPECT_EQ(test::read_file(note),
            "---\nentry: drafted\nentry_edited: true\nrollup_type: monthly\nrollup_status: done\n---\n\nword\n");
  EXPECT_EQ(reply.body, R"({"period":"2024-03","has_entry":true,"title":null,"edited":true,"photos":[],)"
                        R"("written_at":null,"people":[],"body":"word","path":")" +
                            note.string() + R"("})");

  // This note already has its own values. Saving flips entry_edited to true in its place and
  // replaces the body, but leaves entry and rollup_type alone, keeps the YAML comment, and adds no
  // rollup_status.
  write_file("vault/Notes/life/months/2024/04.md",
             "---\ntitle_hint: spring  # kept\nentry: written\nrollup_type: weekly\nentry_edited: false\n---\n\nold\n");
  ASSERT_EQ(put("/life/months/2024-04", R"({"body": "new"})").status, 200);
  EXPECT_EQ(test::read_file(life() / "months/2024/04.md"),
            "---\ntitle_hint: spring  # kept\nentry: written\nrollup_type: weekly\nentry_edited: true\n---\n\nnew\n");

  // Saving under a bad key is answered with 400 and a message, where reading one gives 404 and an
  // empty body.
  auto bad = put("/life/months/2024-00", R"({"body": "x"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "not a month: 2024-00");
}

TEST_F(LifeMonthsRoutesTest, AMonthRollupSavedByThePersonKeepsItsRollupKeysAndIsLeftToThem) {
  // A pending rollup that has no entry keys yet. Its status turns to done where it stands, the
  // three missing keys are added after the existing ones, and the "# May 2024" heading goes with
  // the old body.
  write_file("vault/Notes/life/months/2024/05.md",
             "---\ntype: monthly-rollup\nyear: 2024\nmonth: 5\nperiod: month\nrollup_status: pending\n"
             "rollup_version: static-v1\nlock: null\ncreated_at: '2024-06-01T04:00:00+00:00'\n---\n\n# May 2024\n");
  ASSERT_EQ(put("/life/months/2024-05", R"({"body": "My May"})").status, 200);
  const std::string saved = test::read_file(life() / "months/2024/05.md");
  EXPECT_EQ(saved,
            "---\ntype: monthly-rollup\nyear: 2024\nmonth: 5\nperiod: month\nrollup_status: done\n"
            "rollup_version: static-v1\nlock: null\ncreated_at: '2024-06-01T04:00:00+00:00'\nentry: drafted\n"
            "entry_edited: true\nrollup_type: monthly\n---\n\nMy May\n");
  // The same text is given to the service's own check, so the route and the service must agree on
  // what marks a month as the person's.
  EXPECT_TRUE(life_months::edited_by_person(saved));
}

TEST_F(LifeMonthsRoutesTest, YearsListTheirMonthsAndEntriesShowTheirPeopleAndPhotos) {
  // Ten people are written so that the limit of eight shows. The bare word yes does not count as
  // true, so child is false for each of them.
  std::string people = "people:\n";
  for (int i = 0; i < 10; ++i) people += fmt::format("  - name: P{}\n    child: yes\n", i);
  write_file("vault/Notes/life/months/2024/02.md",
             "---\nentry: written\nentry_title: ' Snow '\nentry_edited: 'true'\nphotos: [1, a, b, c, d]\n" + people +
                 "---\n\n  The body  \n");
  // A note without front matter is still listed as a month, with has_entry false.
  write_file("vault/Notes/life/months/2024/01.md", "no front matter here\n");
  // A plain string serves as a name once trimmed, so Ann is kept; the empty name, the entry
  // without a name and the nested list are skipped.
  write_file("vault/Notes/life/months/2023/12.md", "---\npeople: ['  Ann ', {name: ''}, {role: x}, [1]]\n---\n");
  write_file("vault/Notes/life/years/2022.md", "---\nentry: a year\n---\nYear text\n");
  // The name is not a year, so this file must not show up in the list.
  write_file("vault/Notes/life/years/notes.md", "---\nentry: x\n---\n");

  auto feb = get("/life/months/2024-02");
  ASSERT_EQ(feb.status, 200);
  std::string eight;
  // Doubled braces are fmt's way to print a single one, and the comma goes before each person
  // except the first.
  for (int i = 0; i < 8; ++i) eight += fmt::format(R"({}{{"name":"P{}","slug":null,"role":null,"child":false}})", i ? "," : "", i);
  EXPECT_EQ(feb.body, R"({"period":"2024-02","has_entry":true,"title":"Snow","edited":false,"photos":["a","b","c"],)"
                      R"("written_at":null,"people":[)" + eight + R"(],"body":"The body","path":")" +
                          (life() / "months/2024/02.md").string() + R"("})");

  auto years = get("/life/years");
  ASSERT_EQ(years.status, 200);
  // Neither 2024 nor 2023 has a year note. They are listed because they have months, with the same
  // empty entry that January 2024 shows.
  const std::string empty_entry = R"("has_entry":false,"title":null,"edited":false,"photos":[],"written_at":null,"people":[])";
  // Newest comes first, for years and for the months inside them: 2024-02 stands before 2024-01,
  // and 2022 closes the list.
  EXPECT_NE(years.body.find(R"({"years":[{"period":"2024",)" + empty_entry + R"(,"months":[{"period":"2024-02",)"),
            std::string::npos)
      << years.body;
  EXPECT_NE(years.body.find(R"({"period":"2024-01",)" + empty_entry + "}]}"), std::string::npos) << years.body;
  EXPECT_NE(years.body.find(R"({"period":"2023",)" + empty_entry + R"(,"months":[{"period":"2023-12","has_entry":false,)"
                            R"("title":null,"edited":false,"photos":[],"written_at":null,"people":[{"name":"Ann",)"
                            R"("slug":null,"role":null,"child":false}]}]})"),
            std::string::npos)
      << years.body;
  // A year note with no months is listed with an empty array. The list leaves out the body, which
  // the single year's route gives below.
  EXPECT_TRUE(years.body.ends_with(R"({"period":"2022","has_entry":true,"title":null,"edited":false,"photos":[],)"
                                   R"("written_at":null,"people":[],"months":[]}]})"))
      << years.body;
  auto year = get("/life/years/2022");
  EXPECT_NE(year.body.find(R"("body":"Year text")"), std::string::npos) << year.body;
}

TEST_F(LifeMonthsRoutesTest, TheNarrativeNamesItsFiveNotesAndTheLifeFolder) {
  // With no notes written, the five are null but the life folder is still named.
  const std::string none = R"({"current_context":null,"long_horizon":null,"may_need_attention":null,"eras":null,)"
                           R"("biography":null,"life_dir":")" + life().string() + R"("})";
  EXPECT_EQ(get("/home/narrative").body, none);
  write_file("vault/Notes/life/current-context.md", "\n\n  Now: moving house  \n\n");
  // A note of nothing but white space reads as null, the same as one that does not exist.
  write_file("vault/Notes/life/eras.md", " \n\n");
  // The byte 0xff is never valid UTF-8; such a note also reads as null and does not spoil the rest
  // of the reply. The space after it matters, since "bad" is made of hex digits and would
  // otherwise join the escape.
  write_file("vault/Notes/life/biography.md", std::string("\xff bad"));
  // The modified time is pinned to a known UTC moment so the reply can be compared exactly. It is
  // converted from the system clock because the file clock may count from another epoch.
  fs::last_write_time(life() / "current-context.md",
                      std::chrono::file_clock::from_sys(std::chrono::sys_days(std::chrono::year(2025) / 1 / 4) +
                                                        std::chrono::hours(9) + std::chrono::minutes(12) +
                                                        std::chrono::seconds(33)));
  EXPECT_EQ(get("/home/narrative").body,
            R"({"current_context":{"body":"Now: moving house","modified_at":"2025-01-04T09:12:33+00:00","path":")" +
                (life() / "current-context.md").string() +
                R"("},"long_horizon":null,"may_need_attention":null,"eras":null,"biography":null,"life_dir":")" +
                life().string() + R"("})");
}

}  // namespace
}  // namespace qm
