// Bodies exchanged with the local model server and the unload body.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/local_model_records.hpp"

namespace qm::local_model_records {
namespace {

using api_records_test::body_error;
using api_records_test::declared;
using api_records_test::text_error;

// Checks the JSON sent to the local model server, the answers read from it and the small functions
// that turn them into percentages, sizes and reasons. Requests must match an exact text in
// declared key order. Answers are read with unknown keys skipped, but required fields and number
// types are still enforced.
TEST(LocalModelRecords, GenerateRequestIsCompactInOrder) {
  EXPECT_EQ(
      declared(GenerateRequest{"llava", "Describe", {"aGVq"}, false, false}),
      R"j({"model":"llava","prompt":"Describe","images":["aGVq"],"stream":false,"think":false})j");
  // No image is an empty list, never left out.
  EXPECT_EQ(declared(GenerateRequest{"llava", "Describe", {}, false, false}),
            R"j({"model":"llava","prompt":"Describe","images":[],"stream":false,"think":false})j");
}

TEST(LocalModelRecords, ServerAnswers) {
  auto ps = codec::from_json<PsResponse>(
      R"j({"models":[{"name":"llava","model":"llava","size":5,"digest":"d","details":{"family":"x"},"expires_at":"t","size_vram":3}]})j");
  ASSERT_TRUE(ps) << ps.error().display();
  // The model, digest, details and expires_at keys are skipped. The three values kept are the
  // name, the size and the size_vram.
  EXPECT_EQ(ps->models, (std::vector<PsModelInfo>{{"llava", 5, 3}}));
  auto pull = codec::from_json<PullResponse>(R"j({"status":"pulling manifest"})j");
  ASSERT_TRUE(pull);
  // A status line without byte counts reads with both counts at zero.
  EXPECT_EQ(*pull, (PullResponse{"pulling manifest", 0, 0}));
  auto tags = codec::from_json<TagsResponse>(R"j({"models":[]})j");
  ASSERT_TRUE(tags);
  EXPECT_TRUE(tags->models.empty());

  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"j({"models":[{"name":"a","size":5}]})j", "missing field `size_vram` at line 1 column 32"},
      {R"j({"status":"x","total":null})j", "invalid type: null, expected u64 at line 1 column 26"},
      {R"j({"status":"x","total":-1})j",
       "invalid value: integer `-1`, expected u64 at line 1 column 24"},
      {R"j({"status":"x","completed":1.5})j",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 29"},
      {"{}", "missing field `models` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The record type is chosen from words in the text itself: status means a pull answer, size a
    // model listing, and the rest are read as tags. A new row must contain the right word, or it
    // will be read as another type. The bare {} row therefore tests TagsResponse.
    const bool is_pull = c.text.find("status") != std::string::npos;
    const bool is_ps = c.text.find("size") != std::string::npos;
    const std::string got = is_pull ? text_error<PullResponse>(c.text)
                            : is_ps ? text_error<PsResponse>(c.text)
                                    : text_error<TagsResponse>(c.text);
    EXPECT_EQ(got, c.error);
  }
}

TEST(LocalModelRecords, PullPercentAndLoadedSizes) {
  // With a total of zero there is nothing to divide by, so no percentage is given even though 5
  // bytes are completed.
  EXPECT_EQ(pull_percent(PullResponse{"downloading", 0, 5}), std::nullopt);
  // The second field is the total and the third the completed part: 50 of 200 is 25 percent.
  EXPECT_EQ(pull_percent(PullResponse{"downloading", 200, 50}), 25.0);
  // Sizes are cut down to whole units of 1,048,576 bytes. One and a half units give 1, and one
  // byte short of a full unit gives 0.
  EXPECT_EQ(loaded_model_item(PsModelInfo{"m", 1'572'864, 0}).size_mb, 1u);
  EXPECT_EQ(loaded_model_item(PsModelInfo{"m", 1'048'575, 0}).size_mb, 0u);
  EXPECT_EQ(api_records_test::sorted(LoadedModelItem{"m", 7}), R"j({"name":"m","size_mb":7})j");
}

TEST(LocalModelRecords, UnloadBody) {
  auto empty = codec::from_json<LocalLlmUnloadBody>("{}");
  ASSERT_TRUE(empty);
  // A missing reason and a blank one both get this default text, while a real reason is trimmed at
  // both ends.
  EXPECT_EQ(unload_reason(*empty), "asked to unload");
  EXPECT_EQ(empty->hold_minutes, std::nullopt);
  EXPECT_EQ(unload_reason(LocalLlmUnloadBody{"  \t ", std::nullopt}), "asked to unload");
  EXPECT_EQ(unload_reason(LocalLlmUnloadBody{" film render\n", std::nullopt}), "film render");
  // The largest u64 is accepted by the reader, which sets no lower limit on the hold.
  EXPECT_EQ(body_error<LocalLlmUnloadBody>(R"j({"hold_minutes":18446744073709551615})j"), "");
  EXPECT_EQ(body_error<LocalLlmUnloadBody>(R"j({"hold_minutes":-1})j"),
            "hold_minutes: invalid value: integer `-1`, expected u64 at line 1 column 18");
}

}  // namespace
}  // namespace qm::local_model_records
