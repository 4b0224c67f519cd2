#include "utils/frontmatter.hpp"

#include <gtest/gtest.h>

namespace qm::frontmatter {
namespace {

struct SplitCase {
  const char* name;
  std::string text;
  bool split_ok;
  std::string yaml, body;
  bool block_ok;
};

TEST(Frontmatter, FenceRules) {
  const SplitCase cases[] = {
      {"plain", "---\na: 1\n---\nbody\n", true, "a: 1", "body\n", true},
      {"bom", "\xEF\xBB\xBF---\na: 1\n---\nbody", true, "a: 1", "body", true},
      {"crlf", "---\r\na: 1\r\n---\r\nbody\r\n", true, "a: 1", "body\r\n", true},
      {"adjacent fences", "---\n---\nbody\n", false, "", "", false},
      {"one empty line", "---\n\n---\nrest", true, "", "rest", true},
      {"closing last line", "---\na: 1\n---", false, "", "", true},
      {"dash line with text", "---\na: 1\n---x\nb: 2\n---\nbody", true, "a: 1\n---x\nb: 2", "body", true},
      {"four dashes open", "----\na: 1\n---\n", false, "", "", false},
      {"leading blank", "\n---\na: 1\n---\n", false, "", "", false},
  };
  for (const auto& c : cases) {
    auto s = split(c.text);
    EXPECT_EQ(s.has_value(), c.split_ok) << c.name;
    if (s && c.split_ok) {
      EXPECT_EQ(s->first, c.yaml) << c.name;
      EXPECT_EQ(s->second, c.body) << c.name;
    } else if (!s) {
      EXPECT_EQ(s.error().message(), "No frontmatter found in markdown") << c.name;
    }
    EXPECT_EQ(block(c.text).has_value(), c.block_ok) << c.name;
  }
  // The typed reader stops at the first line starting with three dashes.
  EXPECT_EQ(*block("---\na: 1\n---x\nb: 2\n---\n"), "a: 1");
}

TEST(Frontmatter, YamlValuesAndErrors) {
  auto v = parse_frontmatter_value("---\na: 1\nb: 0.125\nc: 'x'\nd: !custom five\ne: ~\nf: [1, two]\ng: true\n---\n");
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ((*v)["a"], 1);
  EXPECT_DOUBLE_EQ((*v)["b"].get<double>(), 0.125);
  EXPECT_EQ((*v)["c"], "x");
  EXPECT_EQ((*v)["d"], "five");
  EXPECT_TRUE((*v)["e"].is_null());
  EXPECT_EQ((*v)["f"][1], "two");
  EXPECT_EQ((*v)["g"], true);
  auto empty = parse_frontmatter_value("---\n\n---\n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Failed to parse YAML frontmatter");
  EXPECT_FALSE(parse_frontmatter_value("---\na: [1\n---\n"));
  EXPECT_EQ(yaml_string_field(*v, "c"), "x");
  EXPECT_EQ(yaml_string_field(*v, "a"), std::nullopt);
}

TEST(Frontmatter, TranscriptionFromBody) {
  EXPECT_EQ(transcription_from_body("---\na: 1\n---\n## Transcription\n\n_Pending transcription..._\n\n"
                                    "## Audio Transcription\n\nhello there\n## Next\nx"),
            "hello there");
  EXPECT_EQ(transcription_from_body("---\na: 1\n---\n## Transcription\nno blank line"), std::nullopt);
}

TEST(Frontmatter, CaptureTime) {
  EXPECT_EQ(capture_time("2024-05-01T10:00:00.750Z", std::nullopt).timestamp_ms, 1714557600000);
  EXPECT_EQ(capture_time("2024-05-01T12:00:00+02:00", std::nullopt).timestamp_ms, 1714557600000);
  EXPECT_EQ(capture_time(std::nullopt, "2023-01-02T03:04:05").timestamp_ms, 1672628645000);
  EXPECT_EQ(capture_time("2024-05-01", std::nullopt).timestamp_ms, 1714521600000);
  auto word = capture_time("yesterday-ish", std::nullopt);
  EXPECT_EQ(word.timestamp_ms, 0);
  EXPECT_EQ(word.date, "yesterday-");
  EXPECT_EQ(capture_time("1969-12-31T23:00:00Z", std::nullopt).timestamp_ms, -3600000);
  EXPECT_EQ(capture_time("1969-12-31T23:00:00Z", std::nullopt).date, "1969-12-31");
  EXPECT_EQ(capture_time(std::nullopt, std::nullopt).timestamp_ms, 0);
}

}  // namespace
}  // namespace qm::frontmatter
