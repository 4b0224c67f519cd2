// The repeated-run search over a transcript's bytes, the issue texts, the
// checks that make up the quality note and the coverage note.

#include "integrations/transcript_quality.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

using transcript_quality::RepeatedChunk;

// A unit counts as a run from three copies in a row, and positions and lengths are in bytes, not
// characters. A two-byte unit is reported as its double: ten times "la" is 20 bytes, so "lala"
// with run 5. In the fifth case the later run wins, since 5 copies beat 3, and it starts at 9 + 10
// = 19.
TEST(TranscriptQuality, FindsTheLongestRunOfAdjacentCopies) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> chunk;
    std::uint64_t position = 0;
    std::uint64_t run = 0;
  };
  const std::vector<Case> cases = {
      {"nine bytes, three copies", "abcabcabc", "abc", 0, 3},
      {"eight bytes are never searched", "abcabcab", std::nullopt},
      {"two copies are no run", "hello there hello there", std::nullopt},
      {"a pair is found as its double", "lalalalalalalalalala", "lala", 0, 5},
      {"the greater run wins", "xyzxyzxyz and then abababababababababab", "abab", 19, 5},
      {"equal runs: the shorter piece", "wxyzwxyzwxyz--abcabcabc", "abc", 14, 3},
      {"a phrase said three times", "the cat the cat the cat ", "the cat ", 0, 3},
      {"a piece cut inside a character", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = transcript_quality::detect_repetition(c.text);
    if (!c.chunk) {
      // The message is built on failure alone, when found does hold a value, so the dereference is
      // valid.
      EXPECT_FALSE(found) << found->chunk;
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->chunk, *c.chunk);
    EXPECT_EQ(found->position, c.position);
    EXPECT_EQ(found->run, c.run);
  }
  // A 3-byte piece that ends inside a two-byte character.
  auto cut = transcript_quality::detect_repetition(
      "a\xC3\xA9"
      "a\xC3\xA9"
      "a\xC3\xA9"
      "a\xC3\xA9");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->chunk, "a\xC3\xA9");
  // Here the unit starts with the two-byte character. One literal is enough because x is no hex
  // digit, while the a after \xA9 above would be read into the escape.
  auto broken = transcript_quality::detect_repetition("\xC3\xA9x\xC3\xA9x\xC3\xA9x\xC3\xA9x");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->chunk, "\xC3\xA9x");
}

TEST(TranscriptQuality, IssuesAreWrittenAsTheNoteShowsThem) {
  using namespace transcript_quality;
  // Quotes inside the unit come out with a backslash, so the end of the unit stays clear.
  EXPECT_EQ(issue_text(AdjacentRepetition{"la \"la\"", 5}),
            R"(adjacent_repetition unit="la \"la\"" run=5)");
  // 3 / 200 is 0.015, written with four decimals; the diversity ratio below has three.
  EXPECT_EQ(issue_text(ReplacementChars{3, 3.0 / 200}), "replacement_chars count=3 ratio=0.0150");
  EXPECT_EQ(issue_text(LowDiversity{0.1}), "low_diversity unique_5gram_ratio=0.100");
  EXPECT_EQ(issue_text(MixedScripts{3, 2}), "mixed_scripts distinct=3 no_boundary_transitions=2");
}

TEST(TranscriptQuality, ChecksAndCoverage) {
  // The replace swaps all 24 filler bytes for eight copies of "ha ".
  EXPECT_EQ(transcript_quality::detect_issues(
                std::string(8 * 3, 'x').replace(0, 24, "ha ha ha ha ha ha ha ha "))
                .size(),
            1u);
  // detect_repetition does find this run of 3, but it is too little to become an issue.
  EXPECT_TRUE(transcript_quality::detect_issues("abcabcabc").empty());
  // Two scripts in one text are fine when a space parts them; the same words joined make one
  // issue.
  EXPECT_TRUE(transcript_quality::detect_issues("hello мир").empty());
  EXPECT_EQ(transcript_quality::detect_issues("helloмир").size(), 1u);
  // 500 seconds are 8 * 60 + 20, hence 8:20.
  EXPECT_EQ(transcript_quality::coverage_note(600, 500),
            "The transcript ends at 8:20 of a 10:00 recording (text kept as transcribed).");
  EXPECT_EQ(transcript_quality::coverage_note(600, 580), std::nullopt);
  // Half of this recording has no text, yet there is no note: a share alone does not decide.
  EXPECT_EQ(transcript_quality::coverage_note(50, 25), std::nullopt);
  // 3725 is 3600 + 2 * 60 + 5; the minutes are padded to two digits once there is an hour.
  EXPECT_EQ(transcript_quality::coverage_note(3725, 100),
            "The transcript ends at 1:40 of a 1:02:05 recording (text kept as transcribed).");
}

}  // namespace
}  // namespace qm
