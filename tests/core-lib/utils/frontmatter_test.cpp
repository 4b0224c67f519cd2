#include "utils/frontmatter.hpp"

#include <gtest/gtest.h>

#include "codec/yaml.hpp"

namespace qm::frontmatter {
namespace {

// One fence rule for split() and the record readers alike (the table of
// fence cases lives in frontmatter_split_test.cpp).
TEST(Frontmatter, SplitAndReadersAgree) {
  const std::string notes[] = {
      "---\na: 1\n---\nbody\n",
      "\xEF\xBB\xBF---\na: 1\n---\nbody",
      "---\r\na: 1\r\n---\r\nbody\r\n",
      "---\n---\nbody\n",
      "---\n\n---\nrest",
      "---\na: 1\n---",
      "---\na: 1\n---x\nb: 2\n---\nbody",
      "----\na: 1\n---\n",
      "\n---\na: 1\n---\n",
  };
  for (const auto& n : notes) {
    auto s = split(n);
    auto node = parse_frontmatter_node(n);
    if (!s) {
      EXPECT_EQ(s.error().message(), "No frontmatter found in markdown") << n;
      ASSERT_FALSE(node) << n;
      EXPECT_EQ(node.error().message(), "No frontmatter found in markdown") << n;
    } else if (node) {
      EXPECT_TRUE(codec::yaml::same_value(*codec::yaml::parse(s->yaml), *node)) << n;
    }
  }
  // A dash line with text stays inside the block for every reader.
  auto node = parse_frontmatter_node("---\na: 1\n---x\nb: 2\n---\n");
  EXPECT_FALSE(node);  // "---x" is not YAML
  EXPECT_EQ(split("---\na: 1\n---x\nb: 2\n---\n")->yaml, "a: 1\n---x\nb: 2");
}

TEST(Frontmatter, GenericValuesAndErrors) {
  auto v = parse_frontmatter_node(
      "---\na: 1\nb: 0.125\nc: 'x'\nd: !custom five\ne: ~\nf: [1, two]\nq: '  why  '\n---\n");
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(string_value(v->find("a")), std::nullopt);
  EXPECT_EQ(string_value(v->find("c")), "x");
  EXPECT_EQ(string_value(v->find("d")), "five");
  EXPECT_EQ(string_value(v->find("e")), std::nullopt);
  EXPECT_EQ(string_value(v->find("f")), std::nullopt);
  EXPECT_EQ(string_value(v->find("missing")), std::nullopt);
  EXPECT_EQ(yaml_string_field(*v, "q"), "why");
  EXPECT_EQ(yaml_string_field(*v, "a"), std::nullopt);
  for (const char* empty : {"---\n\n---\n", "---\n# only a comment\n---\n"}) {
    auto e = parse_frontmatter_node(empty);
    ASSERT_FALSE(e) << empty;
    EXPECT_EQ(e.error().message(), "Failed to parse YAML frontmatter") << empty;
  }
  auto bad = parse_frontmatter_node("---\na: [1\n---\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Failed to parse YAML frontmatter");
}

TEST(Frontmatter, AssetNoteRepairs) {
  auto fm = parse_asset_note(
      "---\nstatus: done\nlatitude: 0\nlongitude: -0.0\n---\n## Transcription\n\nhello\n");
  ASSERT_TRUE(fm) << fm.error().display();
  EXPECT_EQ(fm->latitude, std::nullopt);
  EXPECT_EQ(fm->longitude, std::nullopt);
  EXPECT_EQ(fm->no_location, true);
  EXPECT_EQ(fm->transcription, "hello");
  auto one = parse_asset_note(
      "---\nstatus: done\nlatitude: 0\nlongitude: 12.5\ntranscription: kept\n---\n## Transcription\n\nbody\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->latitude, 0.0);
  EXPECT_EQ(one->no_location, std::nullopt);
  EXPECT_EQ(one->transcription, "kept");
}

TEST(Frontmatter, TranscriptionFromBody) {
  EXPECT_EQ(
      transcription_from_body("---\na: 1\n---\n## Transcription\n\n_Pending transcription..._\n\n"
                              "## Audio Transcription\n\nhello there\n## Next\nx"),
      "hello there");
  EXPECT_EQ(transcription_from_body("---\na: 1\n---\n## Transcription\nno blank line"),
            std::nullopt);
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
