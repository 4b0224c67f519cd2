/*
 * Takes whole question cards as text, links and unlinks an answer clip, writes an answer and reads
 * it back. The expected values are mostly complete cards, so key order, blank lines and final
 * newlines are held fixed along with the values. An open card and an answered card are shared by
 * the cases that write. Card operations given text without front matter return an empty optional,
 * which the tests check as false.
 */
#include "decisions/setup_card.hpp"

#include <gtest/gtest.h>

namespace qm::setup_card {
namespace {

// There is no blank line after the closing marker and no newline at the end, so the cases can show
// which of the two each writer adds.
constexpr std::string_view kOpen = "---\nslug: q1\nstatus: open\nnote: \"why\"\n---\n# Question\n\nWhich bank?";
constexpr std::string_view kAnswered =
    "---\nslug: q1\nstatus: answered\nanswered_by: user\n---\n\n# Question\n\nWhich bank?\n\n## Answer\n\nNordea\n";

TEST(SetupCard, LinksAndUnlinksTheClip) {
  // The quotes in the path must be escaped when the key is written, and clip_of_card must undo
  // that to give back the same path.
  const auto linked = link_answer_clip(kOpen, "clips/a \"1\".m4a");
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked,
            "---\nslug: q1\nstatus: open\nnote: \"why\"\nanswer_clip: \"clips/a \\\"1\\\".m4a\"\nanswer_pending: spoken\n"
            "---\n\n# Question\n\nWhich bank?");
  EXPECT_EQ(clip_of_card(*linked), "clips/a \"1\".m4a");
  // Both added keys go, but the text is not kOpen again: the blank line after the front matter
  // stays.
  EXPECT_EQ(unlink_answer_clip(*linked), "---\nslug: q1\nstatus: open\nnote: \"why\"\n---\n\n# Question\n\nWhich bank?");
  // An answered card gets only its clip.
  const auto answered = link_answer_clip(kAnswered, "c.m4a");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->find("answer_pending"), std::string::npos);
  EXPECT_NE(answered->find("answer_clip: \"c.m4a\""), std::string::npos);
}

TEST(SetupCard, AnswersAnOpenCard) {
  // The note key of the open card is dropped, the status changes in place and the new keys follow
  // it. The words are trimmed before they go under the new heading.
  EXPECT_EQ(answer_with_words(kOpen, "  Nordea and Amex \n", "2026-03-01T10:00:00Z"),
            "---\nslug: q1\nstatus: answered\nanswered_via: recording\nanswered_at: 2026-03-01T10:00:00Z\n"
            "answered_by: user\n---\n\n# Question\n\nWhich bank?\n\n## Answer\n\nNordea and Amex\n");
}

TEST(SetupCard, AddsToAnEarlierAnswer) {
  // The new words become a second paragraph below Nordea. The time "t" is not written here, so
  // this card ends up with no answered_at.
  EXPECT_EQ(answer_with_words(kAnswered, "and Amex", "t"),
            "---\nslug: q1\nstatus: answered\nanswered_by: user\nanswered_via: recording\n---\n\n# Question\n\n"
            "Which bank?\n\n## Answer\n\nNordea\n\nand Amex\n");
}

TEST(SetupCard, KeepsAnAnswerUnderACapitalHeading) {
  const std::string capital =
      "---\nslug: q1\nstatus: answered\n---\n\n# Question\n\nWhich bank?\n\n## ANSWER\n\nNordea\n";
  EXPECT_EQ(earlier_answer(capital), "Nordea");
  const auto again = answer_with_words(capital, "and Amex", "t");
  ASSERT_TRUE(again);
  // The heading is matched in any case and reused as spelled, so the words join the answer already
  // under it.
  EXPECT_TRUE(again->ends_with("## ANSWER\n\nNordea\n\nand Amex\n")) << *again;
}

TEST(SetupCard, RefusesWhatCannotBeAnswered) {
  EXPECT_FALSE(answer_with_words(kOpen, " \n\t", "t"));
  EXPECT_FALSE(answer_with_words("no front matter", "words", "t"));
  EXPECT_FALSE(link_answer_clip("no front matter", "c"));
  EXPECT_FALSE(unlink_answer_clip("no front matter"));
  EXPECT_FALSE(canonical_card("no front matter"));
}

TEST(SetupCard, EarlierAnswerNeedsAnAnsweredStatus) {
  EXPECT_FALSE(earlier_answer("---\nstatus: open\n---\n## Answer\n\nx\n"));
  // A quoted status and a lower-case heading are both accepted, and the answer comes back trimmed.
  EXPECT_EQ(earlier_answer("---\nstatus: \"answered\"\n---\n## answer\n\n x \n"), "x");
  EXPECT_FALSE(earlier_answer("---\nslug: a\n---\n## Answer\n\nx\n"));
  // A heading with only white space below it counts as no answer.
  EXPECT_FALSE(earlier_answer("---\nstatus: answered\n---\n## Answer\n\n  \n"));
}

TEST(SetupCard, JoinsAnswers) {
  EXPECT_EQ(join_answers(std::nullopt, " b "), "b");
  // A blank side adds neither text nor separator; the blank line appears only when both sides have
  // words.
  EXPECT_EQ(join_answers(std::string(" "), "b"), "b");
  EXPECT_EQ(join_answers(std::string("a"), " "), "a");
  EXPECT_EQ(join_answers(std::string(" a "), " b "), "a\n\nb");
}

TEST(SetupCard, RemovesKeysByTheirLines) {
  // Keys match as whole names, so removing "a" leaves "ab". CRLF line ends come out as LF.
  EXPECT_EQ(remove_card_keys("---\r\na: 1\r\nab: 2\r\nb: 3\r\n---\r\nBody", {"a", "b"}), "---\nab: 2\n---\n\nBody");
}

}  // namespace
}  // namespace qm::setup_card
