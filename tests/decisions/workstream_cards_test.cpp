/*
 * Builds the question cards that ask about work streams, and reads back the small pieces of text
 * that steer them. Both card builders are compared in full, because the question and the note
 * appear twice, once in the front matter and once in the body, and must agree. The slug ties a
 * card to its stream, and the recogniser takes that slug apart again. Checklist lines and the
 * paused flag are read from plain note text.
 */
#include "decisions/workstream_cards.hpp"

#include <gtest/gtest.h>

namespace qm::workstream_cards {
namespace {

TEST(WorkstreamCards, StreamsCardExactly) {
  EXPECT_EQ(streams_card("2026-03-01T09:00:00Z"),
            "---\nentity_type: question\nslug: work-streams\nquestion: \"What are you working on?\"\nstatus: open\n"
            "asked_by: dreamer:workstream\nasked_at: 2026-03-01T09:00:00Z\nkind: judgment\nworkstream: biz-streams\n"
            "note: \"Name each thing that keeps going (a client, a product, a project), and what's next in it. Talk "
            "or type; one stream at a time is fine.\"\n---\n# Question\n\nWhat are you working on?\n\nName each thing "
            "that keeps going (a client, a product, a project), and what's next in it. Talk or type; one stream at a "
            "time is fine.\n");
}

TEST(WorkstreamCards, KeepWorkingCardExactly) {
  // The title is trimmed and its closing "?." ends up as a single question mark. Quotes are
  // escaped in the front matter but stay plain in the body. The steps are trimmed too, so the full
  // stop follows "form" directly.
  EXPECT_EQ(keep_working_card("acme", " The \"Acme\" site?. ", std::string(" ship the form "), "t", "202603010900"),
            "---\nentity_type: question\nslug: keep-working-acme-202603010900\nquestion: \"Keep working on The "
            "\\\"Acme\\\" site?\"\nstatus: open\nasked_by: dreamer:workstream\nasked_at: t\nkind: judgment\n"
            "workstream: acme\nnote: \"Next: ship the form. I take it from there, and ask you only to review or "
            "decide.\"\nsuggested_actions: \"Keep working on the next steps\"\n---\n# Question\n\nKeep working on The "
            "\"Acme\" site?\n\nNext: ship the form. I take it from there, and ask you only to review or decide.\n");
  const std::string empty = keep_working_card("acme", "Acme", std::string("   "), "t", "1");
  EXPECT_NE(empty.find("\n\nNo next steps written down yet. Tell me what's next"), std::string::npos);
  // Blank steps and no steps must give the same card, so a caller need not tell them apart.
  EXPECT_EQ(keep_working_card("acme", "Acme", std::nullopt, "t", "1"), empty);
}

TEST(WorkstreamCards, NamesAndRecognisesKeepWorkingCards) {
  EXPECT_EQ(keep_working_slug("acme", "202603010900"), "keep-working-acme-202603010900");
  EXPECT_TRUE(is_keep_working_card("keep-working-acme-202603010900", "acme"));
  // At least one digit must follow the stream name, and nothing but digits.
  EXPECT_FALSE(is_keep_working_card("keep-working-acme-", "acme"));
  EXPECT_FALSE(is_keep_working_card("keep-working-acme-2026x", "acme"));
  // A stream name may begin with another one. The rest here is web-2026, not digits alone, so a
  // card of acme-web is not taken for one of acme.
  EXPECT_FALSE(is_keep_working_card("keep-working-acme-web-2026", "acme"));
  // The name must also end at a dash, so acm does not claim a card of acme.
  EXPECT_FALSE(is_keep_working_card("keep-working-acme-2026", "acm"));
  EXPECT_EQ(keep_working_question("What next?."), "Keep working on What next?");
}

TEST(WorkstreamCards, ChecklistLines) {
  // Indentation, a star or a dash and a capital X are all accepted, and the text is trimmed.
  EXPECT_EQ(checklist_line("  * [X] call the bank "), (ChecklistLine{"call the bank", true}));
  EXPECT_EQ(checklist_line("- [ ] write"), (ChecklistLine{"write", false}));
  // A box with no words after it is no checklist item, however many spaces follow.
  EXPECT_FALSE(checklist_line("- [x] "));
  EXPECT_FALSE(checklist_line("- [x]    "));
  // The bullet needs a space after it; the next two cases refuse another mark in the box and a
  // plus as bullet.
  EXPECT_FALSE(checklist_line("-[x] a"));
  EXPECT_FALSE(checklist_line("- [y] a"));
  EXPECT_FALSE(checklist_line("+ [x] a"));
}

TEST(WorkstreamCards, PausedFlag) {
  EXPECT_TRUE(is_paused("---\npaused: TRUE\n---\n"));
  // Quotes and the spaces inside them are ignored, as is letter case, but only the word true
  // pauses a stream.
  EXPECT_TRUE(is_paused("---\npaused: \" true \"\n---\n"));
  EXPECT_FALSE(is_paused("---\npaused: yes\n---\n"));
  EXPECT_FALSE(is_paused("---\ntitle: x\n---\n"));
  // The key counts only inside front matter.
  EXPECT_FALSE(is_paused("paused: true\n"));
}

}  // namespace
}  // namespace qm::workstream_cards
