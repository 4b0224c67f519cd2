/*
 * Checks the repair of question calls whose other parameters ended up inside the question text as
 * tags. strip_closing_tags handles the end of a text, and swallowed_parameters splits the text
 * into a question and named values. repair_ask_arguments puts the values where the call has none
 * of its own and reports what it moved and what had no place. suggested_actions_from_json reads
 * the list of actions.
 */
#include "decisions/ask_question_repair.hpp"

#include <gtest/gtest.h>

namespace qm::ask_question_repair {
namespace {

using Params = std::vector<SwallowedParameter>;

TEST(AskQuestionRepair, StripsClosingTagsAtTheEnd) {
  // Tags and blanks are taken off the end until neither is left. A tag with text after it stays,
  // and so does an unfinished one, but a tag with an empty name is removed.
  EXPECT_EQ(strip_closing_tags(" Which bank?</parameter>\n</invoke> "), "Which bank?");
  EXPECT_EQ(strip_closing_tags("a</x>\nplain text"), "a</x>\nplain text");
  EXPECT_EQ(strip_closing_tags("a </"), "a </");
  EXPECT_EQ(strip_closing_tags("x</>"), "x");
}

TEST(AskQuestionRepair, TakesSwallowedParametersApart) {
  const auto swallowed = swallowed_parameters(
      "Which bank?</parameter>\n<parameter name=\"note\">Because.</parameter>\n"
      "<parameter name=\"studio\">north</parameter>\n</invoke>");
  ASSERT_TRUE(swallowed);
  EXPECT_EQ(swallowed->cleaned, "Which bank?");
  EXPECT_EQ(swallowed->parameters, (Params{{"note", "Because."}, {"studio", "north"}}));
  // Closing tags alone are not enough: without a complete opening tag for a parameter there is no
  // result.
  EXPECT_FALSE(swallowed_parameters("Plain question?</parameter>"));
  EXPECT_FALSE(swallowed_parameters("Q <parameter name=\"note without end"));
  // A value without a closing tag ends at the next opening tag and is trimmed, so a is "1". The
  // cut-off b is dropped without losing a.
  const auto partial = swallowed_parameters("Q <parameter name=\"a\">1 <parameter name=\"b");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->parameters, (Params{{"a", "1"}}));
}

TEST(AskQuestionRepair, RepairsACall) {
  // The leaked text has two notes, a list of actions that is never closed, and a studio that the
  // call has no field for.
  const std::string leaked =
      "Pay it?<parameter name=\"note\">first</parameter><parameter name=\"suggested_actions\">[{\"label\":\"Yes\"}]"
      "<parameter name=\"note\">second</parameter><parameter name=\"studio\">s1</parameter>";
  const auto repaired = repair_ask_arguments(leaked, std::nullopt, false);
  EXPECT_EQ(repaired.question, "Pay it?");
  EXPECT_EQ(repaired.note, "second");
  EXPECT_EQ(repaired.suggested_actions, "[{\"label\":\"Yes\"}]");
  // Each placed value is listed in order, so note appears twice even though the second one
  // replaced the first.
  EXPECT_EQ(repaired.repaired, (std::vector<std::string>{"content", "note", "suggested_actions", "note"}));
  EXPECT_EQ(repaired.unplaced, (Params{{"studio", "s1"}}));

  // The call's own note wins, and the flag says it has actions of its own, so both leaked values
  // are passed over. Only the question itself counts as repaired.
  const auto own = repair_ask_arguments(leaked, std::string("mine"), true);
  EXPECT_EQ(own.note, "mine");
  EXPECT_FALSE(own.suggested_actions);
  EXPECT_EQ(own.repaired, (std::vector<std::string>{"content"}));

  // With no parameter to take out, the text is returned untouched, closing tag included.
  const auto plain = repair_ask_arguments(std::string("Fine?</parameter>"), std::nullopt, false);
  EXPECT_EQ(plain.question, "Fine?</parameter>");
  EXPECT_TRUE(plain.repaired.empty());
  EXPECT_TRUE(plain.unplaced.empty());

  // An empty value does not make a note, and the question left over may be empty.
  const auto only = repair_ask_arguments(std::string("<parameter name=\"note\"></parameter>"), std::nullopt, false);
  EXPECT_EQ(only.question, "");
  EXPECT_FALSE(only.note);
  EXPECT_EQ(only.repaired, (std::vector<std::string>{"content"}));
}

TEST(AskQuestionRepair, ReadsSuggestedActionsFromJson) {
  using Actions = std::vector<JsonAction>;
  // An answer that is not a string is treated as absent, but a label that is not a string refuses
  // the whole list.
  EXPECT_EQ(suggested_actions_from_json(R"( [{"label":"Yes"}, {"label":"No","answer":"no"}, {"label":"M","answer":3}] )"),
            (Actions{{"Yes", std::nullopt}, {"No", "no"}, {"M", std::nullopt}}));
  // An empty list is a valid result, distinct from the missing one that unreadable text gives.
  EXPECT_EQ(suggested_actions_from_json("[]"), Actions{});
  EXPECT_FALSE(suggested_actions_from_json(R"([{"label":1}])"));
  EXPECT_FALSE(suggested_actions_from_json(R"({"label":"Yes"})"));
  EXPECT_FALSE(suggested_actions_from_json("Yes | No"));
}

}  // namespace
}  // namespace qm::ask_question_repair
