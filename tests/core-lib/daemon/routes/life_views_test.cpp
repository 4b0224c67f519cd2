// The people, on-this-day and clue routes over HTTP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "life_route_fixture.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

using LifeViewRoutesTest = test::LifeRouteTest;

TEST_F(LifeViewRoutesTest, PeopleOnThisDayAndClues) {
  write_file("vault/Registry/me/people/anna.md", "---\nname: Anna\nphoto_count: 2\n---\n");
  auto people = test::http_get(port, "/life/people");
  ASSERT_EQ(people.status, 200);
  EXPECT_THAT(people.body, ::testing::StartsWith(R"({"me":null,"people":[{"name":"Anna",)"));

  // No index yet: nothing to show.
  auto onthis = test::http_get(port, "/life/onthis?date=03-07&time=10:00");
  EXPECT_EQ(onthis.status, 404);
  EXPECT_EQ(onthis.body, "");

  auto clue = post("/life/pieces/clue", R"({"period": " 2024-03 ", "text": "It rained"})");
  ASSERT_EQ(clue.status, 200) << clue.body;
  EXPECT_THAT(clue.body, ::testing::MatchesRegex(
                             R"(\{"ok":true,"path":".*/vault/Notes/life/clues/2024/[0-9T]+-2024-03\.md"\})"));
  auto blank = post("/life/pieces/clue", R"({"period": "2024", "text": "  "})");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.body, "Nothing to add");
  EXPECT_EQ(post("/life/pieces/clue", R"({"period": "2024"})").status, 422);

  // The piece and its back wait for the dreamer's builders.
  EXPECT_EQ(test::http_get(port, "/life/pieces?period=2024").status, 404);
}

}  // namespace
}  // namespace qm
