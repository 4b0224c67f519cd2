/*
 * Checks the card that asks for acceptance of the terms, and the record kept of the answer.
 * split_links cuts a marked sentence into plain and linked segments, the same kind of segments the
 * card carries in its terms. The card's wording depends on platform, edition and decline variant.
 * acceptance_record then builds on whatever record already exists, write_acceptance_record turns
 * it into JSON text, and parse_acceptance_record reads such text back.
 */
#include "decisions/agent_acceptance.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace qm::agent_acceptance {
namespace {

using product_editions::Edition;

const i18n::Locale kEnglish{"en", std::nullopt};
const TermsLinks kLinks{"https://quillmere.app/terms", "https://www.anthropic.com/legal/consumer-terms"};

TEST(AgentAcceptance, SplitsTheTermsSentenceAtItsLinks) {
  // Addresses are handed out in order: the first marked phrase gets "p", the second "a". The text
  // between and after the links becomes segments without an address, its spaces kept.
  const auto segments = split_links(
      "By continuing you accept [[the terms of Quillmere]] and [[the terms of your AI provider, Anthropic]].",
      {"p", "a"});
  EXPECT_EQ(segments, (std::vector<TermsSegment>{{"By continuing you accept ", std::nullopt},
                                                 {"the terms of Quillmere", "p"},
                                                 {" and ", std::nullopt},
                                                 {"the terms of your AI provider, Anthropic", "a"},
                                                 {".", std::nullopt}}));
  // With three links and two addresses, the third keeps its text but has no address. Links that
  // touch leave no empty segment between them, and an opening mark that is never closed stays as
  // plain text.
  EXPECT_EQ(split_links("[[a]][[b]][[c]] [[open", {"1", "2"}),
            (std::vector<TermsSegment>{{"a", "1"}, {"b", "2"}, {"c", std::nullopt}, {" [[open", std::nullopt}}));
  EXPECT_TRUE(split_links("", {}).empty());
}

TEST(AgentAcceptance, QuitVariantHasOnePoint) {
  const auto card =
      acceptance_card(Platform::Pc, Edition::Quillmere, DeclineVariant::Quit, "Quillmere", kLinks, Provider::Anthropic,
                      kEnglish);
  EXPECT_EQ(card.points.size(), 1u);
  EXPECT_EQ(card.withhold_index, 1);
  EXPECT_EQ(card.decline_answer, "");
  EXPECT_EQ(card.decline_label, "Quit Quillmere");
  EXPECT_EQ(card.accept_label, "I accept");
  EXPECT_EQ(card.wording, 4);
  // The PC wording of a text that speaks of a Mac.
  EXPECT_NE(card.points[0].find("on this PC"), std::string::npos) << card.points[0];
  // The assertion stops the test before the indexed reads below if the sentence was cut
  // differently. Plain and linked segments alternate, so the two links sit at 1 and 3.
  ASSERT_EQ(card.terms.size(), 5u);
  EXPECT_EQ(card.terms[1].url, kLinks.product);
  EXPECT_EQ(card.terms[3], (TermsSegment{"the terms of your AI provider, Anthropic", kLinks.provider}));
}

TEST(AgentAcceptance, FetchVariantUsesTheEditionsPhrases) {
  // The same variant is built for two editions. The list of tasks in the second point and the
  // folder in the decline answer change with the edition, while "this Mac" follows the platform.
  const auto money = acceptance_card(Platform::Mac, Edition::Coinwise, DeclineVariant::FetchByHand, "Coinwise",
                                     kLinks, Provider::OpenAi, kEnglish);
  ASSERT_EQ(money.points.size(), 2u);
  EXPECT_NE(money.points[1].find("the reading, the naming, the report"), std::string::npos);
  EXPECT_NE(money.points[0].find("on this Mac"), std::string::npos);
  EXPECT_NE(money.decline_answer.find("the money folder"), std::string::npos);
  const auto books = acceptance_card(Platform::Pc, Edition::Tallyhand, DeclineVariant::FetchByHand, "Tallyhand",
                                     kLinks, Provider::Anthropic, kEnglish);
  EXPECT_NE(books.points[1].find("the hunting, the matching, the letter"), std::string::npos);
  EXPECT_EQ(books.decline_answer,
            "I will fetch this one myself \u2014 don\u2019t sign into the portal for it. I\u2019ll put the file in the "
            "period folder. Carry on with everything else.");
  // Twelve characters cover the brace, the quoted key, the colon and the opening quote, so opening
  // must be the first key and hold a string.
  EXPECT_EQ(codec::to_json(books).substr(0, 12), "{\"opening\":\"");
}

TEST(AgentAcceptance, RecordsTheFirstAcceptance) {
  // With no trigger given, the record names the browser check of the set-up. Missing question
  // fields are written as null and the empty list as [], with a two-space indent and no line break
  // at the end.
  const auto record =
      acceptance_record(std::nullopt, "2026-03-01T10:00:00Z", "Quillmere", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(write_acceptance_record(record),
            "{\n  \"acceptedAt\": \"2026-03-01T10:00:00Z\",\n  \"wording\": 4,\n  \"product\": \"Quillmere\",\n"
            "  \"atTrigger\": \"setup:browser-check\",\n  \"atQuestion\": null,\n  \"atQuestionText\": null,\n"
            "  \"declined\": []\n}");
  // A record that already holds an acceptance comes back unchanged: the later time, product and
  // trigger are all ignored.
  EXPECT_EQ(acceptance_record(record, "later", "Other", std::string("t"), std::nullopt, std::nullopt), record);
  // A record with refusals but no acceptance does not count as accepted. A new acceptance is
  // filled in and the earlier refusals are carried over.
  AcceptanceRecord declined;
  declined.declined = {"setup:browser-check"};
  const auto accepted =
      acceptance_record(declined, "t", "Quillmere", std::string("round"), std::string("q1"), std::string("Go?"));
  EXPECT_EQ(accepted.declined, declined.declined);
  EXPECT_EQ(accepted.at_trigger, "round");
  EXPECT_EQ(accepted.at_question_text, "Go?");
}

TEST(AgentAcceptance, ReadsStoredRecords) {
  // Unknown keys are skipped and an empty object is a readable record with nothing declined. A
  // repeated key, broken JSON and an absent text each give no record.
  EXPECT_EQ(parse_acceptance_record(std::string(R"({"acceptedAt":"t","extra":1})"))->accepted_at, "t");
  EXPECT_TRUE(parse_acceptance_record(std::string("{}"))->declined.empty());
  EXPECT_FALSE(parse_acceptance_record(std::string(R"({"wording":4,"wording":4})")));
  EXPECT_FALSE(parse_acceptance_record(std::string("[")));
  EXPECT_FALSE(parse_acceptance_record(std::nullopt));
  // Blanks around the word are ignored, but its case is not.
  EXPECT_TRUE(is_consent(std::string(" consent ")));
  EXPECT_FALSE(is_consent(std::string("Consent")));
  EXPECT_FALSE(is_consent(std::nullopt));
}

}  // namespace
}  // namespace qm::agent_acceptance
