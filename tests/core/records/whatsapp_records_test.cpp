// The members of a WhatsApp tool message, matched by their exact names.

#include "records/whatsapp_records.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "records/next_step_timing.hpp"

namespace qm::whatsapp_records {
namespace {

TEST(WacliMessage, ReadsItsSevenMembersAndSkipsAnyOther) {
  // Names are matched with their case: the lower-case "text" near the end counts as an unknown
  // member, so Text keeps "hi". Being unknown, it is no duplicate either. The nested Extra object
  // is skipped whole.
  auto full = codec::from_json<WacliMessage>(
      R"({"ChatName":"Family","ChatJID":"123@g.us","Timestamp":"2024-06-01T12:00:00Z","FromMe":true,"Text":"hi","DisplayText":"hi!","MediaType":"image","Extra":{"a":[1,2]},"text":"lower"})");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(*full, (WacliMessage{"Family", "123@g.us", "2024-06-01T12:00:00Z", true, "hi", "hi!",
                                 "image"}));
  // Timestamp is the only member that must be there. The strings fall back to empty and FromMe to
  // false.
  auto bare = codec::from_json<WacliMessage>(R"({"Timestamp":"2024-06-01T12:00:00Z"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (WacliMessage{"", "", "2024-06-01T12:00:00Z", false, "", "", ""}));
}

TEST(WacliMessage, UnreadableMessages) {
  // A lower-case timestamp does not stand in for the required one. Text may be left out, but an
  // explicit null is refused: the empty default covers absence only.
  struct Case {
    std::string_view json, error;
  } cases[] = {
      {R"({"timestamp":"2024-06-01T12:00:00Z"})", "missing field `Timestamp`"},
      {R"({"Timestamp":"t","Text":"a","Text":"b"})", "duplicate field `Text`"},
      {R"({"Timestamp":"t","Text":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = codec::from_json<WacliMessage>(c.json);
    ASSERT_FALSE(read);
    // Only the start is compared, so whatever the message adds after the reason, such as a
    // position, does not matter.
    EXPECT_TRUE(read.error().display().starts_with(c.error)) << read.error().display();
  }
}

TEST(NextStepTiming, EachValueIsItsTextAsAJsonString) {
  // The quotes belong to the expected text, since to_json writes a whole JSON value. NoStep
  // becomes two words joined by an underscore.
  const std::pair<NextStepTiming, std::string_view> cases[] = {{NextStepTiming::Overdue, "\"overdue\""},
                                                     {NextStepTiming::Dated, "\"dated\""},
                                                     {NextStepTiming::Undated, "\"undated\""},
                                                     {NextStepTiming::NoStep, "\"no_step\""}};
  for (const auto& [value, json] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(codec::to_json(value), json);
  }
}

}  // namespace
}  // namespace qm::whatsapp_records
