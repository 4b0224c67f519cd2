// The year strip's and the month story's commands through the command table:
// the months a story can be told for and where it opens, from the daemon's
// months and what the index holds; the years with their month names; one
// year's text.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "desktop/commands_fixture.hpp"
#include "desktop/fake_daemon.hpp"
#include "registry/index.hpp"
#include "utils/vault_paths.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::error_text;

// Lets a test fill the vault's registry index before it calls a command. A test that never calls
// index_holding runs with no index file, which the story command has to cope with too.
class StoryCommands : public test::CommandsTest {
 protected:
  /// An index with `photos` photos in each listed month (captured mid-month
  /// at noon UTC, so every time zone keeps the month) and one voice memo in
  /// 2023-11.
  void index_holding(std::initializer_list<std::pair<const char*, int>> photos) {
    std::vector<std::string> rows;
    // The number runs on across months, so each photo has its own file_path: with twelve photos in
    // the first month they are p0.md to p11.md, and the next month begins at p12.md.
    int n = 0;
    for (const auto& [month, count] : photos)
      for (int i = 0; i < count; ++i)
        rows.push_back(fmt::format("INSERT INTO registry_items (file_path, item_type, captured_at, file_mtime) VALUES "
                                   "('p{}.md', 'photo', CAST(strftime('%s', '{}-15 12:00:00') AS INTEGER), 1)",
                                   n++, month));
    rows.push_back("INSERT INTO registry_items (file_path, item_type, captured_at, file_mtime) VALUES "
                   "('v.md', 'voice_memo', CAST(strftime('%s', '2023-11-15 12:00:00') AS INTEGER), 1)");
    // This row leaves captured_at NULL and has only a file time of 1, which falls in January 1970.
    // The lists expected below have no such month, so a file time must not stand in for a missing
    // capture date.
    rows.push_back("INSERT INTO registry_items (file_path, item_type, file_mtime) VALUES ('undated.md', 'photo', 1)");
    const fs::path file = app_folders::vault_cache_dir(vault_) / vault_paths::kRegistryIndexFile;
    fs::create_directories(file.parent_path());
    auto index = registry::open(vault_ / "Registry", file);
    ASSERT_TRUE(index) << index.error().display();
    // registry::open has to come first: this second connection is opened without the create flag
    // and relies on the file and its table being there. The 5000 is a busy timeout in
    // milliseconds, for the case that the first connection, still open here, holds a lock.
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE, 5000);
    for (const auto& row : rows) db.exec(row);
  }
};

// With nothing to tell, the opening is null rather than an error, and the first month is simply
// the one before `now`: 2024-05 gives 2024-04.
TEST_F(StoryCommands, WithoutAnIndexOrMonthsTheStoryStartsAtLastMonth) {
  EXPECT_EQ(answer(call("qm_story", {{"now", "2024-05"}})),
            nlohmann::json::parse(R"({"index":false,"months":[],"opening":null,"first_month":"2024-04"})"));
  // A month needs two digits, a hyphen and ASCII digits. The last entry uses full-width digits,
  // which a check for digits in the wider Unicode sense would let through.
  for (const char* bad : {"2024-5", "2024/05", "２０２４-05"})
    EXPECT_EQ(error_text(call("qm_story", {{"now", bad}})), fmt::format("not a month: \"{}\"", bad));
  EXPECT_EQ(error_text(call("qm_life_year", {{"year", "24"}})), "not a year: \"24\"");
  EXPECT_EQ(error_text(call("qm_life_year", {{"year", "２０２４"}})), "not a year: \"２０２４\"");
}

TEST_F(StoryCommands, TheMonthsAreThoseHoldingSomethingOrWrittenBeforeNowAndTheStoryOpensAtTheBusiestOrTheLastWritten) {
  // 2024-05 gets the most photos on purpose: it is the current month, so its 30 must affect
  // neither the list nor the choice of first month.
  index_holding({{"2024-02", 12}, {"2024-03", 3}, {"2024-04", 5}, {"2024-05", 30}});
  test::FakeDaemon daemon;
  // FakeDaemon gives these answers in turn, so the first qm_story call sees 2023-08 as written and
  // the second sees only 2024-03. The routes are set before start, because the serving thread
  // reads them from then on.
  daemon.answer_get("/life/months",
                    {R"({"months":[{"period":"2023-08","has_entry":true,"title":"Moving"},)"
                     R"({"period":"2024-03","has_entry":false,"title":null},)"
                     R"({"period":"2024-06","has_entry":true}]})",
                     R"({"months":[{"period":"2024-03","has_entry":true,"title":"Spring"}]})"});
  daemon.start(vault_);
  // 2024-02 holds at least ten photos and twice last month's: first run
  // writes it first. The story opens at the last month written before now;
  // a written month after now is never listed.
  auto story = answer(call("qm_story", {{"now", "2024-05"}}));
  EXPECT_EQ(story["index"], true);
  EXPECT_EQ(story["opening"], "2023-08");
  // February has 12 photos, which is at least 10 and at least twice April's 5. Without such a
  // month the story would start at 2024-04.
  EXPECT_EQ(story["first_month"], "2024-02");
  // The list joins both sources in date order: 2023-08 is known only to the daemon, 2023-11 only
  // through the voice memo, and 2024-03 to both. The daemon's 2024-06 lies after now and is
  // dropped.
  EXPECT_EQ(story["months"], nlohmann::json::parse(
                                 R"([{"period":"2023-08","name":"August 2023","written":true,"title":"Moving"},)"
                                 R"({"period":"2023-11","name":"November 2023","written":false,"title":null},)"
                                 R"({"period":"2024-02","name":"February 2024","written":false,"title":null},)"
                                 R"({"period":"2024-03","name":"March 2024","written":false,"title":null},)"
                                 R"({"period":"2024-04","name":"April 2024","written":false,"title":null}])"));
  story = answer(call("qm_story", {{"now", "2024-05"}}));
  EXPECT_EQ(story["opening"], "2024-03");
  // March has moved from place 3 to place 2: the daemon no longer reports 2023-08, and the index
  // holds nothing for that month.
  EXPECT_EQ(story["months"][2], nlohmann::json::parse(
                                    R"({"period":"2024-03","name":"March 2024","written":true,"title":"Spring"})"));
}

TEST_F(StoryCommands, YearsGetTheirMonthNamesAndAYearItsReadableText) {
  test::FakeDaemon daemon;
  // The odd entries check that one malformed month does not spoil the answer: a period that is
  // only a year, an object without a period, a null and a number.
  daemon.answer_get("/life/years",
                    {R"({"years":[{"year":"2024","months":[{"period":"2024-05"},{"period":"2024"},{},null,7]},)"
                     R"({"year":"2023"}]})"});
  // Registered on the server directly, since answer_get can only send texts with a success status.
  daemon.server().Get("/life/years/2023", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  daemon.answer_get("/life/years/2024",
                    {R"({"title":"A year of bees","edited":true,"path":"Notes/life/2024.md",)"
                     R"("body":"# 2024\nThe hives came.\n## Month by month\n### May\nswarm\n## From the archive\nx"})"});
  daemon.start(vault_);
  // A period that is no month keeps its own text as name, and an empty object or null becomes an
  // object with an empty name. The number 7 passes through unchanged, and 2023 gains no months
  // list.
  EXPECT_EQ(answer(call("qm_life_years", nlohmann::json::object())),
            nlohmann::json::parse(R"({"years":[{"year":"2024","months":[{"period":"2024-05","name":"May"},)"
                                  R"({"period":"2024","name":"2024"},{"name":""},{"name":""},7]},{"year":"2023"}]})"));
  // The daemon's 404 settles as the JSON text null, an answer and not a refusal, so a caller can
  // tell a year without a note from a failure.
  EXPECT_EQ(call("qm_life_year", {{"year", "2023"}}), std::string("null")) << "a year without a note";
  // The heading that repeats the year is cut from the front, and the text ends before "Month by
  // month", which leaves one sentence. The daemon's reply carries no period; the answer still
  // names the year asked for.
  EXPECT_EQ(answer(call("qm_life_year", {{"year", "2024"}})),
            nlohmann::json::parse(R"({"period":"2024","title":"A year of bees","edited":true,)"
                                  R"("text":"The hives came.","path":"Notes/life/2024.md"})"));
}

}  // namespace
}  // namespace qm
