/*
 * Pins how a question card is read from a note's front matter, how its suggested actions become
 * choices, and how quoted YAML scalars are decoded. parse_card yields nothing for a note that is
 * not a card; parse_actions works on one line of text and needs no card. The action cases run as a
 * parameterised suite, one test per table row.
 */
#include "decisions/question_card.hpp"

#include <gtest/gtest.h>

#include "decisions/yaml_unquote.hpp"

namespace qm::question_card {
namespace {

// The byte order mark, the CRLF endings and the padding must all vanish from the values. When a
// key repeats the first wins, so status stays open. An empty kind is an empty string, but an empty
// note or a blank studio counts as absent.
TEST(QuestionCard, ReadsEveryField) {
  const auto card = parse_card(
      "\xEF\xBB\xBF---\r\n"
      "slug:  pay-rent  \r\n"
      "question: \"Pay the \\\"rent\\\"?\"\r\n"
      "status: open\r\n"
      "kind: \r\n"
      "note: \r\n"
      "period: 2024-05\r\n"
      "asked_by: dreamer\r\n"
      "suggested_actions: \"[Pay it => pay | | Later ]\"\r\n"
      "answer: 'yes'\r\n"
      "copy: \"true\"\r\n"
      "chores: True\r\n"
      "studio: \"  \"\r\n"
      "status: answered\r\n"
      "---\r\nBody is not read\n");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->slug, "pay-rent");
  EXPECT_EQ(card->question, "Pay the \"rent\"?");
  EXPECT_EQ(card->status, "open");
  EXPECT_EQ(card->kind, "");
  EXPECT_FALSE(card->note);
  EXPECT_EQ(card->period, "2024-05");
  EXPECT_EQ(card->asked_by, "dreamer");
  EXPECT_FALSE(card->asked_at);
  EXPECT_FALSE(card->books);
  // The value is split at each bar and empty pieces are dropped; the brackets stay on the pieces
  // here, whereas parse_actions strips a surrounding pair.
  EXPECT_EQ(card->suggested_actions, (std::vector<std::string>{"[Pay it => pay", "Later ]"}));
  EXPECT_EQ(card->answer, "'yes'");
  // The quotes come off before the comparison, so "true" counts, but it is case-sensitive: True
  // does not.
  EXPECT_TRUE(card->copy);
  EXPECT_FALSE(card->chores);
  EXPECT_FALSE(card->studio);
}

TEST(QuestionCard, NotACard) {
  // In turn: no complete opening line, no closing line, an empty or blank slug, no space after the
  // colon, an indented key, a space before the colon, and no slug at all.
  for (const std::string_view note :
       {"", "--", "\xEF\xBB\xBF--", "slug: a\n", "---\nslug: a\n", "---\nslug:\n---\n", "---\nslug:   \n---\n",
        "---\nslug:abc\n---\n", "---\n  slug: a\n---\n", "---\nslug : a\n---\n", "---\nquestion: q\n---\n"})
    EXPECT_FALSE(parse_card(note)) << note;
}

TEST(QuestionCard, FrontMatterEndsAtTheFirstDashLine) {
  // A line that merely begins with three dashes closes the front matter, so the status below it is
  // never read.
  const auto card = parse_card("---\nslug: a\nnote: x\n--- inside\nstatus: open\n---\n");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->status, "");
  EXPECT_EQ(card->note, "x");
}

// One row of the table: the raw text and the choices expected from it, each with the text before
// the arrow and the text after it.
struct ActionsCase {
  std::string_view text;
  std::vector<SuggestedAction> actions;
};

class Actions : public testing::TestWithParam<ActionsCase> {};

TEST_P(Actions, ParsesAtMostThreeDistinctChoices) {
  EXPECT_EQ(parse_actions(GetParam().text), GetParam().actions);
}

// Without an arrow the text serves as both halves. A choice with an empty half is dropped, a
// repeated left half keeps its first entry, and only the first arrow splits. Brackets go only as a
// pair, so a lone one survives as a choice.
INSTANTIATE_TEST_SUITE_P(
    Cases, Actions,
    testing::Values(
        ActionsCase{"[Pay it => pay | Not mine => dispute | Later]",
                    {{"Pay it", "pay"}, {"Not mine", "dispute"}, {"Later", "Later"}}},
        ActionsCase{"a => | b", {{"b", "b"}}},
        ActionsCase{" => x | c", {{"c", "c"}}},
        ActionsCase{"Yes => y | Yes => z | No", {{"Yes", "y"}, {"No", "No"}}},
        ActionsCase{"a | b | c | d | e", {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
        ActionsCase{"a => b => c", {{"a", "b => c"}}},
        ActionsCase{"[]", {}},
        ActionsCase{"   ", {}},
        ActionsCase{"[ ", {{"[", "["}}}));

TEST(YamlUnquote, DecodesDoubleQuotedScalarsOnly) {
  using yaml_unquote::unquote;
  EXPECT_EQ(unquote("  'single'  "), "'single'");
  EXPECT_EQ(unquote("\"\""), "");
  // An unknown escape such as \x keeps its backslash.
  EXPECT_EQ(unquote("\"a\\\"b\\\\c\\nd\\te\\x\""), "a\"b\\c\nd\te\\x");
  // The last quote closes the scalar even after a backslash, which then stays as text.
  EXPECT_EQ(unquote("\"ends\\\""), "ends\\");
  // A single quote mark cannot be both opening and closing, so it is returned as it is.
  EXPECT_EQ(unquote("\""), "\"");
  EXPECT_EQ(unquote(" plain "), "plain");
}

}  // namespace
}  // namespace qm::question_card
