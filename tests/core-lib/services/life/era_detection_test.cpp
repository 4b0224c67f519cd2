// Era detection over year profiles and over an index made here: dominant
// places, runs broken by a missing year or a new place, runs without a place
// of at most four years, names and slugs, people counted from photos only;
// and GET /life/era-candidates before and after the index is open.

#include "services/life/era_detection.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/routes.hpp"
#include "registry/index.hpp"
#include "registry/slot.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"

namespace qm::era_detection {
namespace {
namespace fs = std::filesystem;

// Builds the rows an index query would return. A place count without a place stands for items of
// that year with no known location.
registry::EraRows rows_of(std::initializer_list<registry::YearPlaceCount> places,
                          std::initializer_list<registry::YearPeople> people = {}) {
  return {places, people};
}

// Joins name and slug in the order the eras come, so one comparison covers naming and sorting.
std::vector<std::string> names(const std::vector<EraCandidate>& eras) {
  std::vector<std::string> out;
  for (const auto& e : eras) out.push_back(e.name + " " + e.slug);
  return out;
}

TEST(EraDetection, DominantPlacesNeedThreeItemsAndAQuarterOfTheYear) {
  // Two of four items are half of 2015 but fewer than three. In 2016 three of 13 fall short of a
  // quarter, and in 2017 three of 12 are exactly a quarter, which is enough. A blank place counts
  // towards the year's items but is not kept as a place.
  auto profiles = year_profiles(rows_of({{2015, "Lisbon", 2}, {2015, std::nullopt, 2},
                                         {2016, "Lisbon", 3}, {2016, std::nullopt, 10},
                                         {2017, "Lisbon", 3}, {2017, std::nullopt, 9},
                                         {2018, "  ", 5}}));
  ASSERT_EQ(profiles.size(), 4u);
  EXPECT_FALSE(profiles[0].dominant_place);
  EXPECT_FALSE(profiles[1].dominant_place);
  EXPECT_EQ(profiles[2].dominant_place, "Lisbon");
  EXPECT_EQ(profiles[3].items, 5);
  EXPECT_TRUE(profiles[3].places.empty());
}

TEST(EraDetection, RunsBreakAtANewPlaceAMissingYearAndAfterFourPlacelessYears) {
  // Eras come newest first. Oslo gives two of them because 2019 has no rows, and Lisbon ends where
  // the place changes.
  auto eras = eras_of(year_profiles(rows_of({{2015, "Lisbon", 5}, {2016, "Lisbon", 5}, {2017, "Lisbon", 5},
                                             {2018, "Oslo", 5}, {2020, "Oslo", 5}})));
  EXPECT_EQ(names(eras), (std::vector<std::string>{"Oslo years oslo-years-2020-2020", "Oslo years oslo-years-2018-2018",
                                                   "Lisbon years lisbon-years-2015-2017"}));
  EXPECT_EQ(eras[2].date_start, "2015-01");
  EXPECT_EQ(eras[2].date_end, "2017-12");
  EXPECT_EQ(eras[2].photo_count, 15);

  std::vector<registry::YearPlaceCount> placeless;
  // Six years without a place split after the fourth, into 2010 to 2013 and 2014 to 2015. Such
  // eras are named by their years, with an en dash in the name and a hyphen in the slug.
  for (int y = 2010; y < 2016; ++y) placeless.push_back({y, std::nullopt, 1});
  registry::EraRows rows{placeless, {}};
  EXPECT_EQ(names(eras_of(year_profiles(rows))),
            (std::vector<std::string>{"2014\u20132015 2014-2015", "2010\u20132013 2010-2013"}));
  EXPECT_EQ(names(eras_of(year_profiles(rows_of({{2021, std::nullopt, 1}})))), std::vector<std::string>{"2021 2021"});
  // The place has no letters a slug can hold, so its part drops out without leaving a leading
  // hyphen.
  EXPECT_EQ(eras_of(year_profiles(rows_of({{2019, "東京", 4}})))[0].slug, "years-2019-2019");
}

TEST(EraDetection, PeopleAndPlacesAreCountedAndTheTopThreeTaken) {
  // A, B and D tie at four items and come in name order, ahead of C with one. Names are split at
  // commas and trimmed, empty ones skipped, and Ana is listed once. The year 2021 has people but
  // no place rows, so it brings no era.
  auto eras = eras_of(year_profiles(rows_of({{2020, "A", 4}, {2020, "B", 4}, {2020, "C", 1}, {2020, "D", 4}},
                                            {{2020, "Ana, Bo,, Ana"}, {2020, " Cy "}, {2021, "Ghost"}})));
  ASSERT_EQ(eras.size(), 1u);
  EXPECT_EQ(eras[0].top_places, (std::vector<std::string>{"A", "B", "D"}));
  EXPECT_EQ(eras[0].top_people, (std::vector<std::string>{"Ana", "Bo", "Cy"}));
  // Fewer than three entries give a shorter list.
  EXPECT_EQ(top_three({{"x", 1}}), std::vector<std::string>{"x"});
}

class EraCandidatesRouteTest : public test::TempEnvTest {};

TEST_F(EraCandidatesRouteTest, AnswersTheActiveIdentitysErasOnceTheIndexIsOpen) {
  test::write_vault_config(root() / "vault");
  fs::create_directories(root() / "vault/Registry");
  auto state = DaemonState::create();
  auto server = routes::start_server(state, http::ServerOptions{});
  ASSERT_TRUE(server) << server.error().display();
  // The server is already running but no index has been published, so the route must answer with
  // an error.
  EXPECT_EQ(test::http_get((*server)->port(), "/life/era-candidates").body,
            R"({"error":"Index not initialized","ok":false})");

  // Opening the index comes before the inserts below, which need its registry_items table to
  // exist.
  auto index = registry::open(root() / "vault/Registry", registry::default_index_path());
  ASSERT_TRUE(index) << index.error().display();
  {
    // A second connection adds the rows directly, waiting up to 5000 ms on a lock. The block
    // closes it before the index is published.
    SQLite::Database db(registry::default_index_path().string(), SQLite::OPEN_READWRITE, 5000);
    // 2019-06-01 UTC; the other identity's photo and the voice memo's people do not count.
    for (const char* row : {"'a', 'photo', 1559347200, 'me', 'Lisbon', NULL, 'Ana'",
                            "'b', 'photo', 1559347300, 'me', '', 'Lisbon', 'Ana, Bo'",
                            "'c', 'voice_memo', 1559347400, 'me', 'Lisbon', NULL, 'Zed'",
                            "'d', 'photo', 1559347500, 'other', 'Oslo', NULL, 'Xi'"})
      db.exec(std::string("INSERT INTO registry_items (file_path, item_type, captured_at, identity_id, locality, "
                          "location_name, people) VALUES (") + row + ")");
  }
  // Hands the index to the running server's state; the same request now succeeds without a
  // restart.
  state->registry->publish(std::move(*index));
  EXPECT_EQ(test::http_get((*server)->port(), "/life/era-candidates").body,
            R"({"eras":[{"date_end":"2019-12","date_start":"2019-01","name":"Lisbon years","photo_count":3,)"
            R"("slug":"lisbon-years-2019-2019","top_people":["Ana","Bo"],"top_places":["Lisbon"]}],"ok":true})");
}

}  // namespace
}  // namespace qm::era_detection
