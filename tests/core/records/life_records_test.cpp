// Life archive records: flat entries, the people order, the say body and
// its check, pieces with their optional maps, clues and the home narrative.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/life_records.hpp"

namespace qm::life_records {
namespace {

using api_records_test::body_error;
using api_records_test::declared;

// Checks the written form of life entries, people, pieces and the home narrative in declared key
// order, and the bodies and queries that come in. Incoming values pass through two stages: the
// reader settles types and missing fields, then check_say_body or clue_period judges the content.
// The pure rules beside them, the order of people and the effect of a relationship, are tested on
// values built in place.
TEST(LifeRecords, EntriesAreFlat) {
  LifeYear year;
  year.period = "2019";
  year.people = {{"Ann", std::nullopt, std::nullopt, false}};
  LifeEntry month;
  month.period = "2019-03";
  year.months = {month};
  // The entry fields stand directly in the year's object, followed by months. A month has the same
  // fields but no months key of its own.
  EXPECT_EQ(
      declared(year),
      R"({"period":"2019","has_entry":false,"title":null,"edited":false,"photos":[],"written_at":null,"people":[{"name":"Ann","slug":null,"role":null,"child":false}],"months":[{"period":"2019-03","has_entry":false,"title":null,"edited":false,"photos":[],"written_at":null,"people":[]}]})");
  LifeEntryView view;
  view.period = "2019-03";
  view.body = "text";
  view.path = "/v/m.md";
  // The view's own fields, body and path, come after the shared entry fields and are not nested.
  EXPECT_EQ(
      declared(view),
      R"({"period":"2019-03","has_entry":false,"title":null,"edited":false,"photos":[],"written_at":null,"people":[],"body":"text","path":"/v/m.md"})");
}

TEST(LifeRecords, PeopleOrder) {
  // The same month is repeated to reach the wanted count, so the people differ in the length of
  // the list and not in its content.
  auto person = [](std::string name, std::size_t months, std::uint64_t photos) {
    LifePerson p;
    p.name = std::move(name);
    p.months.assign(months, "2019-01");
    p.photo_count = photos;
    return p;
  };
  std::vector<LifePerson> people = {person("bo", 1, 5), person("Bo", 1, 5), person("ann", 2, 0),
                                    person("cy", 1, 9)};
  sort_people(people);
  std::vector<std::string> names;
  for (const auto& p : people)
    names.push_back(p.name);
  // More months come first, so ann leads with two despite having no photos. Among those with one
  // month, cy's nine photos beat five. The last two tie on both counts and fall back to the name,
  // where the capital B sorts first.
  EXPECT_EQ(names, (std::vector<std::string>{"ann", "cy", "Bo", "bo"}));
  EXPECT_EQ(declared(LifePeopleAnswer{}), R"({"me":null,"people":[]})");
}

TEST(LifeRecords, SayBody) {
  // Variant names are matched by exact case, so the capital F is refused.
  EXPECT_EQ(
      body_error<SayBody>(R"({"slug":"ann","who":"Friend"})"),
      "who: unknown variant `Friend`, expected one of `family`, `close`, `friend`, `colleague`, `neighbour`, `acquaintance` at line 1 column 28");
  // words may be left out, as the two-element array below shows, but null is not a substitute for
  // leaving it out.
  EXPECT_EQ(body_error<SayBody>(R"({"slug":"ann","who":"friend","words":null})"),
            "words: invalid type: null, expected a string at line 1 column 41");
  // The text speaks of 3 elements, yet two are enough because words has a default.
  EXPECT_EQ(body_error<SayBody>(R"(["ann"])"),
            "invalid length 1, expected struct SayBody with 3 elements at line 1 column 7");
  auto body = codec::from_json<SayBody>(R"(["ann","close"])");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->words, "");
  EXPECT_TRUE(check_say_body(*body));
  // These slugs are well-formed strings that a reader would take, so the refusal has to come from
  // the check. Capitals, blanks and path parts are refused alike, with one text.
  for (auto slug : {"", "../ann", "ann/..", "Ann", "a b"}) {
    SCOPED_TRACE(slug);
    EXPECT_EQ(check_say_body(SayBody{slug, RelationshipKind::Friend, ""}).error().display(),
              "not a person on the map");
  }
  const SayEffect close = say_effect(RelationshipKind::Close);
  EXPECT_EQ(close.log_label, "close");
  EXPECT_EQ(close.sector, std::nullopt);
  // The three texts are separate: the log label is around, while the sector and the kind have
  // their own words.
  const SayEffect neighbour = say_effect(RelationshipKind::Neighbour);
  EXPECT_EQ(neighbour.log_label, "around");
  EXPECT_EQ(neighbour.sector, "neighbourhood");
  EXPECT_EQ(neighbour.kind, "neighbour");
  EXPECT_EQ(say_effect(RelationshipKind::Acquaintance).kind, "other");
}

TEST(LifeRecords, QueriesAndClues) {
  auto view = codec::from_query<LifeMapViewQuery>("");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->screen, std::nullopt);
  EXPECT_FALSE(codec::from_query<LifeMapViewQuery>("screen=yes"));
  // A given false is kept apart from an absent screen, which stays unset.
  EXPECT_EQ(codec::from_query<LifeMapViewQuery>("screen=false")->screen, false);
  EXPECT_EQ(codec::from_query<LifeMapPersonQuery>("").error().display(), "missing field `slug`");
  // An empty slug counts as present, so the reader accepts it where a missing key is an error.
  EXPECT_EQ(codec::from_query<LifeMapPersonQuery>("slug=")->slug, "");
  EXPECT_EQ(codec::from_query<PeriodQuery>("period=1&period=2").error().display(),
            "duplicate field `period`");

  // The period is trimmed before it is judged and returned, but a refusal quotes it as it was
  // sent, blanks included. A month is refused because a year or an era is wanted. The last row has
  // a good period and fails on its blank text.
  struct Case {
    const char* period;
    const char* text;
    const char* result;
  } cases[] = {
      {" 2019 ", "we moved", "2019"},
      {"era-oslo-years", "x", "era-oslo-years"},
      {"   ", "x", "not a year or an era:    "},
      {"2019-03", "x", "not a year or an era: 2019-03"},
      {"era-../x", "x", "not a year or an era: era-../x"},
      {"2019", "   ", "Nothing to add"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    auto r = clue_period(ClueBody{c.period, c.text});
    // One column of the table serves both outcomes: the accepted period or the refusal text.
    EXPECT_EQ(r ? *r : r.error().display(), c.result);
  }
}

TEST(LifeRecords, PieceAnswerLeavesOutEmptyMaps) {
  LifePieceAnswer answer;
  answer.piece.slug = "life";
  answer.working = {{"Outline", "- a"}};
  const std::string text = declared(answer);
  EXPECT_NE(text.find(R"("working":[["Outline","- a"]])"), std::string::npos) << text;
  // Empty maps are not treated alike: clouds is written as an empty object, while copies and taken
  // are left out until they hold something.
  EXPECT_NE(text.find(R"("clouds":{})"), std::string::npos) << text;
  EXPECT_EQ(text.find("copies"), std::string::npos) << text;
  EXPECT_EQ(text.find("taken"), std::string::npos) << text;
  answer.taken = {{"p1", TakenPhoto{1700000000, std::nullopt}}};
  // The photo's unset second field is left out too, not written as null.
  EXPECT_NE(declared(answer).find(R"("taken":{"p1":{"at":1700000000}})"), std::string::npos);
  // The narrative does the opposite and writes each unset section as null.
  EXPECT_EQ(
      declared(HomeNarrative{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             "/v/Notes/life"}),
      R"({"current_context":null,"long_horizon":null,"may_need_attention":null,"eras":null,"biography":null,"life_dir":"/v/Notes/life"})");
  // The unknown note is skipped, so the missing film is noticed at the closing brace, column 22.
  EXPECT_EQ(body_error<KeepBody>(R"({"set":"s","note":"n"})"),
            "missing field `film` at line 1 column 22");
  EXPECT_EQ(body_error<KeepBody>(R"(["s"])"),
            "invalid length 1, expected struct KeepBody with 2 elements at line 1 column 5");
}

}  // namespace
}  // namespace qm::life_records
