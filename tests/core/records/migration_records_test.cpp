// The v4 preview: scores, the recommended folder and sorted keys.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/migration_records.hpp"

namespace qm::migration_records {
namespace {

using api_records_test::body_error;
using api_records_test::sorted;

// Builds a record from plain counts, so that a test can state "3 of 4 voices" and let percent_of
// derive the share. The order of the counts is voices, transcribed, photos, captioned, triaged,
// and since all five have the same type, swapped arguments would compile without a warning. No
// processed count is taken, so processed_pct is 0 for each folder built here.
OldFolderInfo folder(std::string name, std::uint64_t voices, std::uint64_t transcribed,
                     std::uint64_t photos, std::uint64_t captioned, std::uint64_t triaged) {
  OldFolderInfo f;
  f.name = std::move(name);
  f.photo_count = photos;
  f.voice_count = voices;
  f.voice_transcribed_pct = percent_of(transcribed, voices);
  f.captioned_pct = percent_of(captioned, photos);
  f.triaged_pct = percent_of(triaged, photos);
  f.processed_pct = percent_of(0, photos);
  // Has to stay last: the score is worked out from the record itself, so the percentages must be
  // in place before the call.
  f.enrichment_score = enrichment_score(f);
  return f;
}

TEST(MigrationRecords, ScoresAndRecommendation) {
  const OldFolderInfo a = folder("a", 4, 3, 10, 5, 0);
  EXPECT_EQ(a.voice_transcribed_pct, 75);
  EXPECT_EQ(a.captioned_pct, 50);
  EXPECT_EQ(a.enrichment_score, 47);
  // Shares are whole numbers: 1 of 3 gives 33. A total of 0 gives 0 instead of a division by zero,
  // and 7 of 5, which would be 140, is held at 100.
  EXPECT_EQ(percent_of(1, 3), 33);
  EXPECT_EQ(percent_of(5, 0), 0);
  EXPECT_EQ(percent_of(7, 5), 100);
  const OldFolderInfo empty = folder("e", 0, 0, 0, 0, 0);
  // An empty list also gives 0, so the index alone does not tell that there is a folder to
  // recommend.
  EXPECT_EQ(recommended_primary_index({}), 0u);
  EXPECT_EQ(recommended_primary_index({a}), 0u);
  // On equal scores the later folder wins, so the order of the list matters. The two cases below
  // show that a higher score wins wherever it stands.
  EXPECT_EQ(recommended_primary_index({a, a}), 1u);
  EXPECT_EQ(recommended_primary_index({a, empty}), 0u);
  EXPECT_EQ(recommended_primary_index({empty, a, empty}), 1u);

  // Filled by position, so a new or moved field in the struct changes what each of these values
  // means.
  V4MigrationPreview preview{true, {a}, {{"old", 12}}, 0, "personal", "Personal", false};
  EXPECT_EQ(
      sorted(preview),
      R"({"identity_display_name":"Personal","identity_exists":false,"identity_id":"personal","legacy_dirs":[{"file_count":12,"name":"old"}],"needs_migration":true,"old_folders":[{"captioned_pct":50,"enrichment_score":47,"name":"a","photo_count":10,"processed_pct":0,"triaged_pct":0,"voice_count":4,"voice_transcribed_pct":75}],"recommended_primary_idx":0})");
}

TEST(MigrationRecords, RunBody) {
  // An empty text from body_error stands for a body that was read. The unknown key x is skipped,
  // not refused.
  EXPECT_EQ(body_error<V4RunBody>(
                R"({"primary_folder":"p","display_name":"Me","identity_id":"me","x":1})"),
            "");
  // A missing field can be told only once the object ends, so column 40 is the closing brace.
  EXPECT_EQ(body_error<V4RunBody>(R"({"identity_id":"me","display_name":"Me"})"),
            "missing field `primary_folder` at line 1 column 40");
  // The other two fields are missing here as well, but the null is met first, while the object is
  // still being read, so its error is the one reported.
  EXPECT_EQ(body_error<V4RunBody>(R"({"display_name":null})"),
            "display_name: invalid type: null, expected a string at line 1 column 20");
  // A body may also be an array, read by position. The third place belongs to primary_folder and
  // has no default, so two elements are too few.
  EXPECT_EQ(body_error<V4RunBody>(R"(["me","Me"])"),
            "invalid length 2, expected struct V4RunBody with 3 elements at line 1 column 11");
}

}  // namespace
}  // namespace qm::migration_records
