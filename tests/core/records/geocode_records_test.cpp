// The records of reverse geocoding: the batch command's points and answers
// and the worker's cache of places by cell.

#include "records/geocode_records.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace qm::geocode_records {
namespace {

// Checks the exact JSON of geocoding answers, points and the place cache, which treat missing
// values differently. An answer writes its unset fields as null, while a cache entry leaves them
// out. Both readers skip unknown keys.
TEST(GeocodeRecords, AnswersCarryAllFiveKeysAndRefuseARepeatedOne) {
  EXPECT_EQ(
      codec::to_json(
          GeocodeResult{"Kiruna", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
      R"({"locality":"Kiruna","country":null,"adminArea":null,"subLocality":null,"error":null})");
  EXPECT_EQ(codec::to_json(GeocodePoint{59.329, 18.069}),
            R"({"latitude":59.329,"longitude":18.069})");
  auto read = codec::from_json<GeocodeResult>(R"({"country":"Sweden","extra":[1],"error":null})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->country, "Sweden");
  // An absent locality and an explicit null error both read as unset.
  EXPECT_FALSE(read->locality);
  EXPECT_FALSE(read->error);
  EXPECT_FALSE(codec::from_json<GeocodeResult>(R"({"locality":"A","locality":"B"})"));
}

TEST(GeocodeRecords, TheCacheKeepsEmptyPlacesAndWritesOnlyWhatIsKnown) {
  auto cache = codec::from_json<GeocodeCache>(
      R"({"entries":{"1,2":{},"3,4":{"country":"Sweden","note":"x"}},"version":2})");
  ASSERT_TRUE(cache) << cache.error().display();
  ASSERT_EQ(cache->entries.size(), 2u);
  // An entry with no known place is kept under its cell key and not dropped.
  EXPECT_FALSE(cache->entries.at("1,2").locality || cache->entries.at("1,2").country);
  // The version and note keys are not carried over, and the empty place is written back as an
  // empty object.
  EXPECT_EQ(codec::to_json(*cache), R"({"entries":{"1,2":{},"3,4":{"country":"Sweden"}}})");
}

}  // namespace
}  // namespace qm::geocode_records
