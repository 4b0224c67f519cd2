// The people, on-this-day and clue routes over HTTP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "life_route_fixture.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

using LifeViewRoutesTest = test::LifeRouteTest;

TEST_F(LifeViewRoutesTest, PeopleOnThisDayAndClues) {
  // Anna's note does not mark her as the user, so me is null in the reply.
  write_file("vault/Registry/me/people/anna.md", "---\nname: Anna\nphoto_count: 2\n---\n");
  auto people = test::http_get(port, "/life/people");
  ASSERT_EQ(people.status, 200);
  EXPECT_THAT(people.body, ::testing::StartsWith(R"({"me":null,"people":[{"name":"Anna",)"));

  // No index yet: nothing to show.
  auto onthis = test::http_get(port, "/life/onthis?date=03-07&time=10:00");
  EXPECT_EQ(onthis.status, 404);
  EXPECT_EQ(onthis.body, "");

  // The period is trimmed: " 2024-03 " files the clue in the folder 2024 under a name ending in
  // -2024-03.md.
  auto clue = post("/life/pieces/clue", R"({"period": " 2024-03 ", "text": "It rained"})");
  ASSERT_EQ(clue.status, 200) << clue.body;
  // The pattern must match the whole body; the part before the period is a time stamp that changes
  // between runs, so just its characters are checked.
  EXPECT_THAT(clue.body, ::testing::MatchesRegex(
                             R"(\{"ok":true,"path":".*/vault/Notes/life/clues/2024/[0-9T]+-2024-03\.md"\})"));
  // Text that is blank after trimming is a 400 with a message, while a request without the text
  // field is a 422.
  auto blank = post("/life/pieces/clue", R"({"period": "2024", "text": "  "})");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.body, "Nothing to add");
  EXPECT_EQ(post("/life/pieces/clue", R"({"period": "2024"})").status, 422);

  // A year without a note is shown from the archive; a key that names no
  // period is nothing to show.
  auto year = test::http_get(port, "/life/pieces?period=%202024%20");
  ASSERT_EQ(year.status, 200) << year.body;
  EXPECT_THAT(year.body, ::testing::StartsWith(R"({"piece":{"slug":"2024","kind":"year","label":"2024",)"));
  EXPECT_THAT(year.body, ::testing::HasSubstr(R"("trail":[{"slug":"life","label":"Your life"},{"slug":"2020s","label":"The 2020s"}],"parent":"2020s")"));
  auto year_back = test::http_get(port, "/life/pieces/back?period=2024");
  ASSERT_EQ(year_back.status, 200) << year_back.body;
  EXPECT_THAT(year_back.body, ::testing::StartsWith(R"({"slug":"2024","written_at":null,"based_on":false,)"));
  // Neither key leads to a piece here, so both answer 404 with an empty body; leaving the period
  // out altogether is a 400, as checked last.
  for (const char* target : {"/life/pieces?period=someday", "/life/pieces/back?period=era-1"}) {
    auto none = test::http_get(port, target);
    EXPECT_EQ(none.status, 404) << target;
    EXPECT_EQ(none.body, "") << target;
  }
  EXPECT_EQ(test::http_get(port, "/life/pieces").status, 400);
}

}  // namespace
}  // namespace qm
