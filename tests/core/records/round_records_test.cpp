// Dreamer bodies: what an empty or partial body means, refusals, and the
// session lists with sorted keys.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/round_records.hpp"

namespace qm::round_records {
namespace {

using api_records_test::body_error;
using api_records_test::sorted;

// Compares whole records, so a field that picked up a value from null or from the unknown key `x`
// would show. The array form works because each field of this body has a default; bodies with a
// required field refuse `[]`.
TEST(RoundRecords, TriggerBodyForms) {
  // Empty object, nulls, an empty array: all the same empty body.
  for (auto text : {"{}", R"({"cadence":null,"note":null,"x":{"y":1}})", "[]"}) {
    SCOPED_TRACE(text);
    auto body = codec::from_json<RoundTriggerBody>(text);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, RoundTriggerBody{});
  }
  // An array fills the fields by position in their declared order, and the tail may be missing.
  // This pins `cadence` as the first field.
  auto weekly = codec::from_json<RoundTriggerBody>(R"(["weekly"])");
  ASSERT_TRUE(weekly);
  EXPECT_EQ(weekly->cadence, "weekly");
  // Read from a value the daemon builds itself.
  auto built = codec::from_value<RoundTriggerBody>(
      nlohmann::json{{"cadence", "growth-round"}, {"map", "north-shop"}});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->map, "north-shop");

  // Leaving a switch or list out gives its default, but an explicit null is refused. The column is
  // where reading stopped: in `{"from_queue":null}` the null ends at column 18, a repeated key is
  // caught at its own closing quote before its value is read, and a missing nested field is
  // reported at the inner closing brace.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"from_queue":null})",
       "from_queue: invalid type: null, expected a boolean at line 1 column 18"},
      {R"({"after_captions":"true"})",
       R"(after_captions: invalid type: string "true", expected a boolean at line 1 column 24)"},
      {R"({"cadence":"a","cadence":"b"})", "duplicate field `cadence` at line 1 column 24"},
      {R"({"selected_era":{"slug":"s","name":"n","date_start":"a"}})",
       "selected_era: missing field `date_end` at line 1 column 56"},
      {R"({"selected_era":{"slug":"s","name":"n","date_start":"a","date_end":"b","top_places":null}})",
       "selected_era.top_places: invalid type: null, expected a sequence at line 1 column 88"},
      {R"({"selected_era":["s","n"]})",
       "selected_era: invalid length 2, expected struct EraRef with 6 elements at line 1 column 25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(body_error<RoundTriggerBody>(c.body), c.error);
  }

  // The keys come in a different order from the record's fields, which makes no difference when an
  // object is read.
  auto era = codec::from_json<RoundTriggerBody>(
      R"({"selected_era":{"date_end":"2019","date_start":"2015","name":"Oslo","photo_count":4,"slug":"oslo","top_people":["Ann"],"top_places":[]}})");
  ASSERT_TRUE(era) << era.error().display();
  EXPECT_EQ(era->selected_era->top_people, std::vector<std::string>{"Ann"});
}

// The struct names in the refusals are `DreamerMessageBody` and `DreamerKillBody`, not the C++
// type names, so renaming a type must leave these texts alone.
TEST(RoundRecords, MessageAndKillBodies) {
  EXPECT_EQ(body_error<RoundMessageBody>(R"({"cadence":"weekly"})"),
            "missing field `text` at line 1 column 20");
  EXPECT_EQ(
      body_error<RoundMessageBody>("[]"),
      "invalid length 0, expected struct DreamerMessageBody with 3 elements at line 1 column 2");
  // Text made of blanks passes at this stage: the reader checks that the field is there and is a
  // string, not what it says. The two fields after it may be left off the array.
  EXPECT_EQ(body_error<RoundMessageBody>(R"(["  "])"), "");
  EXPECT_EQ(body_error<SessionKillBody>("[]"),
            "invalid length 0, expected struct DreamerKillBody with 1 element at line 1 column 2");
  EXPECT_EQ(body_error<SessionKillBody>(R"({"name":null})"),
            "name: invalid type: null, expected a string at line 1 column 12");
}

// The initialisers follow the order of the members, while the expected text is alphabetical; a
// note, for instance, takes its message before its session. An unknown reset time is written as
// null, not dropped.
TEST(RoundRecords, SessionListsWithSortedKeys) {
  EXPECT_EQ(sorted(SessionLimit{"qm-a", "limit", std::nullopt, "10:00"}),
            R"({"detected_at":"10:00","message":"limit","resets_at":null,"session":"qm-a"})");
  EXPECT_EQ(sorted(CompletedSession{"qm-a", "done", "t"}),
            R"({"at":"t","reason":"done","session":"qm-a"})");
  EXPECT_EQ(sorted(SessionNoteItem{"m", "s"}), R"({"message":"m","session":"s"})");
  EXPECT_EQ(sorted(WaitingSessionItem{"s", "t"}), R"({"session":"s","since":"t"})");
}

// A query ignores unknown names such as `x` but refuses a repeated one. Its errors carry no line
// or column, unlike those of a JSON body.
TEST(RoundRecords, PaneQuery) {
  auto q = codec::from_query<PaneQuery>("name=qm-yours-v0f3a9c21-1&x=1");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "qm-yours-v0f3a9c21-1");
  EXPECT_EQ(codec::from_query<PaneQuery>("").error().display(), "missing field `name`");
  EXPECT_EQ(codec::from_query<PaneQuery>("name=a&name=b").error().display(),
            "duplicate field `name`");
}

}  // namespace
}  // namespace qm::round_records
