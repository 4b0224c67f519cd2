/*
 * Fixes the JSON text written for a letter's sending state: the order of its members, and the
 * fields that each whereabouts case carries.
 */
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "vault_reads/letter_sending.hpp"

namespace qm {
namespace {

// Cuts the text from the steps key on. Were the key missing, substr would throw and fail the test.
std::string members_after_steps(const LetterSending& s) {
  const std::string text = codec::to_json(s);
  return text.substr(text.find(R"("steps")"));
}

TEST(LetterSending, EveryMemberIsWrittenInOrderAndEachWhereaboutsCaseOnlyItsOwn) {
  LetterSending s;
  s.heading = "Send the letter";
  s.whereabouts = LetterNotSent{};
  const std::string text = codec::to_json(s);
  EXPECT_TRUE(text.starts_with(R"({"heading":"Send the letter","set_up_title":"","set_up_badge":"")"));
  // Compared to the closing brace, so a member added or moved after steps shows up here. Unset
  // texts are written as empty strings, not left out.
  EXPECT_EQ(members_after_steps(s),
            R"("steps":[],"mail_note":"","mail_button":"","sent_label":"","sent_pending_label":"","sent_note":"",)"
            R"("confirm_label":"","whereabouts":{"kind":"not_sent","last_note":null},"whereabouts_line":""})");
  s.whereabouts = LetterAsked{true};
  s.steps = {LetterStep{"Open mail", "b", "act", {}}};
  EXPECT_NE(codec::to_json(s).find(
                R"("steps":[{"title":"Open mail","body":"b","act":"act","buttons":[]}])"),
            std::string::npos);
  EXPECT_NE(codec::to_json(s).find(R"("whereabouts":{"kind":"asked","send_for_me":true})"), std::string::npos);
  // A missing time is written as null, and the kind tag does not follow the type's name.
  s.whereabouts = LetterSaidSent{std::nullopt, "Sent on Monday"};
  EXPECT_NE(codec::to_json(s).find(R"("whereabouts":{"kind":"tallyhand_says_sent","at":null,"line":"Sent on Monday"})"),
            std::string::npos);
}

}  // namespace
}  // namespace qm
