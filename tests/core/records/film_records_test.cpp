// The edit list's strict reader and the film sets' lenient one, with the
// exact texts both write.

#include "records/film_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace qm::film_records {
namespace {

// Contrasts two readers. The edit list accepts absent optional fields but refuses unknown and
// repeated ones, at the top level and inside shots and cards. Film sets skip unknown keys, fill
// absent texts and numbers with defaults and write a full form of their own. They still refuse a
// record that lacks a required field.
TEST(FilmRecords, EditListReadsStrictly) {
  auto minimal = codec::from_json<Edl>(R"({"out": "a.mp4", "shots": [{"card": {"title": "T"}}]})");
  ASSERT_TRUE(minimal) << minimal.error().display();
  EXPECT_EQ(minimal->width, std::nullopt);
  // A card without lines gets an empty list, while the absent width stays unset.
  EXPECT_EQ(minimal->shots[0].card->lines, std::vector<std::string>{});
  // An explicit null for sound or card reads the same as leaving the key out. The integer -10 is
  // accepted for a floating point field.
  auto nulls = codec::from_json<Edl>(
      R"({"out": "a.mp4", "music_db": -10, "shots": [{"sound": null, "card": null, "focus": [0.5, 0.4]}]})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->music_db, -10.0);
  EXPECT_EQ(nulls->shots[0].sound, std::nullopt);
  EXPECT_EQ(nulls->shots[0].card, std::nullopt);

  struct Case {
    std::string json;
    std::string error;
  };
  // The focus pair fails differently on each side: one number gives a length error, and a third
  // gives a trailing one. The short array at the top level fails by length as well.
  const std::vector<Case> refused = {
      {R"({"shots": []})", "missing field `out`"},
      {R"({"out": "a.mp4"})", "missing field `shots`"},
      {R"({"out": "a.mp4", "out": "b.mp4", "shots": []})", "duplicate field `out`"},
      {R"({"out": "a.mp4", "shots": [], "size": 1})", "unknown field `size`, expected one of"},
      {R"({"out": "a.mp4", "shots": [{"zoom": 1}]})", "unknown field `zoom`, expected one of"},
      {R"({"out": "a.mp4", "shots": [{"card": {"text": "x"}}]})",
       "unknown field `text`, expected `title` or `lines`"},
      {R"({"out": "a.mp4", "width": 1080.5, "shots": []})", "invalid type: floating point"},
      {R"({"out": "a.mp4", "width": -1, "shots": []})", "invalid value: integer `-1`"},
      {R"({"out": "a.mp4", "shots": [{"focus": [0.5]}]})", "invalid length 1"},
      {R"({"out": "a.mp4", "shots": [{"focus": [0.5, 0.4, 0.1]}]})", "trailing"},
      {R"(["a.mp4"])", "invalid length 1"},
      {R"(5)", "invalid type: integer `5`, expected struct Edl"},
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    auto edl = codec::from_json<Edl>(refused[i].json);
    ASSERT_FALSE(edl) << i;
    // Some rows hold just the start of the message, so a substring is searched for. The row index
    // identifies the failing case.
    EXPECT_THAT(edl.error().message(), ::testing::HasSubstr(refused[i].error)) << i;
  }
}

TEST(FilmRecords, FilmSetsReadLenientlyAndWriteTheirOwnForm) {
  auto set = codec::from_json<FilmSet>(
      R"({"period": "2026-10", "maker_notes": {"a": 1}, "kept": {"z": "C1", "family": "C2"},
          "films": [{"id": "C1", "file": "c1.mp4", "chat": null, "seconds": 48}]})");
  ASSERT_TRUE(set) << set.error().display();
  // The unknown maker_notes and the null chat are absent from the written text. The integer 48
  // returns as 48.0, and the kept keys are sorted, with family before z.
  EXPECT_EQ(codec::to_json(*set),
            R"({"period":"2026-10","title":"","films":[{"id":"C1","title":"","audience":"","style":"","language":"","file":"c1.mp4","seconds":48.0,"made_with":"","cost":"","minutes":0.0,"note":""}],"kept":{"family":"C2","z":"C1"}})");
  EXPECT_FALSE(codec::from_json<FilmSet>(R"({"title": "x"})"));
  EXPECT_FALSE(codec::from_json<Film>(R"({"id": "C1"})"));
  // A missing title is filled with an empty string, but a title that is present as null is
  // refused.
  EXPECT_FALSE(codec::from_json<Film>(R"({"id": "C1", "file": "x", "title": null})"));
  FilmSetView view;
  // An event that is not set is still written, as null.
  EXPECT_THAT(codec::to_json(view), ::testing::HasSubstr(R"("event":null)"));
}

}  // namespace
}  // namespace qm::film_records
