// The parameters records of the tools: their schemas (nested records under
// "$defs") and readers (the untagged suggested-action form, list defaults,
// strict kinds).

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "mcp/tool_params_core.hpp"
#include "mcp/tool_params_identities.hpp"

namespace qm {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function.
// Text that does not parse fails the test and yields null, so the caller carries on.
nlohmann::json json(std::string_view text) {
  auto v = codec::parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : nlohmann::json();
}

// Folds success and failure into one string: "(read)" when the arguments are accepted, otherwise
// the reader's message. One EXPECT_EQ can then check either result. P has to be named by the
// caller, as it cannot be deduced from the text.
template <class P>
std::string read_error(std::string_view arguments) {
  auto r = codec::from_value<P>(json(arguments));
  return r ? std::string("(read)") : r.error().message();
}

// A record used inside another is described once under "$defs" and pointed to by "$ref". The
// nested entry keeps its own "required" list but has no title.
TEST(ToolParams, NestedRecordsGoUnderDefs) {
  const auto& device = param_schema::schema_of<AddDeviceSourceParams>();
  EXPECT_EQ(
      device["properties"]["partitions"],
      json(
          R"({"description": "Partitions on the device", "items": {"$ref": "#/$defs/McpPartitionInput"}, "type": "array"})"));
  EXPECT_EQ(device["$defs"]["McpPartitionInput"]["required"], json(R"(["name"])"));
  EXPECT_FALSE(device["$defs"]["McpPartitionInput"].contains("title"));
  EXPECT_EQ(device["$defs"]["McpPartitionInput"]["properties"]["mount_point"]["nullable"], true);
  EXPECT_EQ(device["required"], json(R"(["identity_id", "device_name", "label", "partitions"])"));

  const auto& ask = param_schema::schema_of<AskQuestionParams>();
  EXPECT_EQ(ask["required"], json(R"(["question"])"));
  EXPECT_EQ(ask["properties"]["suggested_actions"]["items"],
            json(R"({"$ref": "#/$defs/SuggestedActionParam"})"));
  // A list that may be left out advertises an empty list as its default and is not nullable. An
  // optional single value such as sector advertises null instead, and books advertises no default.
  EXPECT_EQ(ask["properties"]["suggested_actions"]["default"], json("[]"));
  EXPECT_EQ(ask["$defs"]["SuggestedActionParam"]["required"], json(R"(["label"])"));
  EXPECT_EQ(ask["properties"]["related_entities"]["default"], json("[]"));
  EXPECT_FALSE(ask["properties"]["related_entities"].contains("nullable"));
  EXPECT_EQ(ask["properties"]["sector"]["default"], nullptr);
  EXPECT_FALSE(ask["properties"]["books"].contains("default"));
  EXPECT_EQ(
      param_schema::schema_of<UpdateConfigParams>()["properties"]["updates"],
      json(
          R"j({"description": "JSON object with config fields to update (merged into current config)"})j"));
  EXPECT_FALSE(param_schema::schema_of<PreviewBugReportParams>().contains("required"));
}

// A list element may be a plain string, an object or an array read by position. The object's
// unknown key x is ignored, and ["c", null] gives label c with no answer.
TEST(ToolParams, SuggestedActionsReadInEitherForm) {
  auto ask = codec::from_value<AskQuestionParams>(json(
      R"({"question": "q", "suggested_actions": ["Show me", {"label": "a", "answer": "b", "x": 1}, ["c", null]]})"));
  ASSERT_TRUE(ask) << ask.error().display();
  ASSERT_EQ(ask->suggested_actions.size(), 3u);
  EXPECT_EQ(std::get<std::string>(ask->suggested_actions[0]), "Show me");
  EXPECT_EQ(std::get<ActionWithAnswer>(ask->suggested_actions[1]), (ActionWithAnswer{"a", "b"}));
  EXPECT_EQ(std::get<ActionWithAnswer>(ask->suggested_actions[2]),
            (ActionWithAnswer{"c", std::nullopt}));
  // A number, a null, an array one element short and an object without its label fit neither form.
  // They share one message because the reader tries the alternatives and reports only that none
  // matched.
  for (auto bad : {R"([5])", R"([null])", R"([["one"]])", R"([{"answer": "x"}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read_error<AskQuestionParams>(
                  std::string(R"({"question": "q", "suggested_actions": )") + bad + "}"),
              "data did not match any variant of untagged enum Either");
  }
  // With only the question given, the lists read as empty and kind stays unset, without an error.
  auto bare = codec::from_value<AskQuestionParams>(json(R"({"question": "q"})"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->suggested_actions.empty() && bare->related_entities.empty() && !bare->kind);
}

// Values are not converted between kinds: the string "false" is no boolean, and null is no list.
TEST(ToolParams, Refusals) {
  EXPECT_EQ(read_error<AskQuestionParams>(R"({"question": "q", "talk": true})"),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(read_error<SetLanguageParams>(R"({"language": "fi", "countries": null})"),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(read_error<SetFavourAsksParams>("{}"), "missing field `enabled`");
  EXPECT_EQ(read_error<SetFavourAsksParams>(R"({"enabled": "false"})"),
            "invalid type: string \"false\", expected a boolean");
  EXPECT_EQ(read_error<UpdateConfigParams>("{}"), "missing field `updates`");
  // An explicit null counts as present here, so it reads, while leaving the key out is refused
  // just above.
  EXPECT_EQ(read_error<UpdateConfigParams>(R"({"updates": null})"), "(read)");
  // 4294967295 is the largest unsigned 32-bit value. One more is refused rather than wrapped round
  // to 0.
  EXPECT_EQ(read_error<ListQuestionsParams>(R"({"limit": 4294967295})"), "(read)");
  EXPECT_EQ(read_error<ListQuestionsParams>(R"({"limit": 4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_error<AddDeviceSourceParams>("{}"), "missing field `identity_id`");
  EXPECT_EQ(
      read_error<AddDeviceSourceParams>(
          R"({"identity_id": "i", "device_name": "d", "label": "l", "partitions": [{"mount_point": "/m"}]})"),
      "missing field `name`");
  // Nested records can also be given as arrays in field order, so "main" lands in name and the two
  // nulls fill the optional fields after it.
  auto device = codec::from_value<AddDeviceSourceParams>(json(
      R"({"identity_id": "i", "device_name": "d", "label": "l", "partitions": [["main", null, null]]})"));
  ASSERT_TRUE(device) << device.error().display();
  EXPECT_EQ(device->partitions[0].name, "main");
}

}  // namespace
}  // namespace qm
