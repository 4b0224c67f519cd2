// Workspace, area, studio, week and skill-seed records.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/workspace_records.hpp"

namespace qm::workspace_records {
namespace {

using api_records_test::body_error;
using api_records_test::sorted;

TEST(WorkspaceRecords, Bodies) {
  EXPECT_EQ(body_error<AddWorkspaceBody>(R"({"project":"p","name":"n"})"), "");
  EXPECT_EQ(body_error<AddWorkspaceBody>(R"({"project":"p"})"),
            "missing field `name` at line 1 column 15");
  // own_claude may be left out, as the first body shows, but null does not count as leaving it
  // out. Column 43 is the end of the null.
  EXPECT_EQ(body_error<AddWorkspaceBody>(R"({"project":"p","name":"n","own_claude":null})"),
            "own_claude: invalid type: null, expected a boolean at line 1 column 43");
  EXPECT_EQ(body_error<AreaRunBody>("[]"),
            "invalid length 0, expected struct AreaRunBody with 1 element at line 1 column 2");
  // One element is too few for the array form, and the count is judged at the closing bracket,
  // column 5.
  EXPECT_EQ(
      body_error<StudiosMessageBody>(R"(["s"])"),
      "invalid length 1, expected struct StudiosMessageBody with 4 elements at line 1 column 5");
  // map accepts null here, unlike own_claude above.
  EXPECT_EQ(body_error<StudiosMessageBody>(R"({"studio":"s","text":"t","map":null})"), "");
}

TEST(WorkspaceRecords, StudioMessageCheck) {
  // A studio name must be lower case and free of path parts. The map is looser: blanks around it
  // are allowed, and a map of blanks alone passes. A message of nothing but white space counts as
  // empty.
  struct Case {
    StudiosMessageBody body;
    const char* error;
  } cases[] = {
      {{"north-studio", "hello", std::nullopt, std::nullopt}, ""},
      {{"north-studio", "hello", "  ", "app"}, ""},
      {{"north-studio", "hello", " north-shop ", std::nullopt}, ""},
      {{"../etc", "hello", std::nullopt, std::nullopt}, "not a studio name: ../etc"},
      {{"Studio", "hello", std::nullopt, std::nullopt}, "not a studio name: Studio"},
      {{"s", "hello", "a/b", std::nullopt}, "map must be a slug: a/b"},
      {{"s", " \n ", std::nullopt, std::nullopt}, "An empty message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = check_studios_message(c.body);
    // Success is turned into an empty string, so one column of the table covers both outcomes.
    EXPECT_EQ(r ? std::string() : r.error().display(), c.error) << c.body.studio;
  }
}

TEST(WorkspaceRecords, SkillSeedSortedKeys) {
  // The sorted form puts description first and title last, whatever order the values are given in.
  EXPECT_EQ(sorted(SkillSeedEntry{"s", "T", "D", 100, false}),
            R"({"description":"D","id":"s","installed":false,"sort_order":100,"title":"T"})");
}

}  // namespace
}  // namespace qm::workspace_records
