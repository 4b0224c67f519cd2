// Files of other programs keep the person's own key order when edited.

#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace qm::codec {
namespace {

TEST(JsonDocument, KeepsTheKeyOrderOfTheText) {
  const std::string text =
      R"j({"permissions":{"deny":[],"allow":["Bash(ls)"]},"env":{"Z":"1","A":"2"},"hooks":null})j";
  auto doc = parse_json_document(text);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(write_json_document(*doc, JsonStyle::Compact), text);
  // An edit adds its key at the end and leaves the others where they were.
  (*doc)["permissions"]["allow"].push_back("Read(*)");
  (*doc)["enabledMcpjsonServers"] = nlohmann::ordered_json::array({"quillmere"});
  EXPECT_EQ(
      write_json_document(*doc, JsonStyle::Compact),
      R"j({"permissions":{"deny":[],"allow":["Bash(ls)","Read(*)"]},"env":{"Z":"1","A":"2"},"hooks":null,"enabledMcpjsonServers":["quillmere"]})j");
  EXPECT_EQ(write_json_document(*parse_json_document(R"j({"b":1,"a":[]})j")),
            "{\n  \"b\": 1,\n  \"a\": []\n}");
}

TEST(JsonDocument, RepeatedKeysAndErrors) {
  auto doc = parse_json_document(R"j({"b":1,"a":2,"b":3})j");
  ASSERT_TRUE(doc);
  EXPECT_EQ(write_json_document(*doc, JsonStyle::Compact), R"j({"b":3,"a":2})j");
  EXPECT_EQ(parse_json_document("").error().display(),
            "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse_json_document("{} x").error().display(),
            "trailing characters at line 1 column 4");
}

}  // namespace
}  // namespace qm::codec
