/*
 * Checks that a plan written in Markdown is read into steps, and that a chosen step becomes a
 * card. Both tests parse the same sample plan; step_card then takes the whole list with a
 * zero-based index, because the card also tells the step's place and what follows it.
 */
#include "decisions/delivery_plan.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace qm::delivery_plan {
namespace {

constexpr std::string_view kPlan =
    "---\ntitle: March\n---\nIgnored before any step.\n"
    "## Email · the accountant · draft\n\n> Send the letter now?\n> With the statements?\n\nThe letter.\n"
    "Attachments: None\n### Worth a look\n- the VAT line\n  is rounded\n* the bank fee\nAfter the notes.\n"
    "## Upload · tax portal · READY\nattachments: yes\nFiles to upload.\n"
    "## Bookings · the year · DONE\n\nText\n\n> not a question\n"
    "## Book · a · b · doing\n### worth a look\n  indented first\n- x\n"
    "## Upload · ready\n";

TEST(DeliveryPlan, ReadsSteps) {
  const auto steps = parse(kPlan);
  ASSERT_EQ(steps.size(), 5u);
  // The two quoted lines before the body join into the question. The attachments line sets the
  // flag and leaves the body, the indented line continues its note, and the unindented one after
  // the notes returns to the body.
  EXPECT_EQ(steps[0], (PlanStep{"Email", "the accountant", {"the VAT line is rounded", "the bank fee"},
                                "The letter.\nAfter the notes.", "Send the letter now? With the statements?", false,
                                StepKind::Email, StepStatus::Draft}));
  EXPECT_EQ(steps[1], (PlanStep{"Upload", "tax portal", {}, "Files to upload.", std::nullopt, true, StepKind::Upload,
                                StepStatus::Ready}));
  EXPECT_EQ(steps[2].kind, StepKind::Other);
  // After body text a quoted line is plain text, not a question.
  EXPECT_EQ(steps[2].body, "Text\n\n> not a question");
  EXPECT_FALSE(steps[2].asked);
  // The last part is the status, so the parts between join into the target.
  EXPECT_EQ(steps[3].target, "a \u00b7 b");
  // A notes section that does not begin with a bullet is taken as body, its later bullet included.
  EXPECT_TRUE(steps[3].notes.empty());
  EXPECT_EQ(steps[3].body, "indented first\n- x");
  // With two parts the second is the target, even when it is a status word.
  EXPECT_EQ(steps[4].target, "ready");
  EXPECT_FALSE(steps[4].status);
  EXPECT_TRUE(parse("no headings\n### not a step\n").empty());
  EXPECT_EQ(parse("---\nnever closed\n## One\n").size(), 1u);
}

TEST(DeliveryPlan, Cards) {
  const auto steps = parse(kPlan);
  const auto upload = step_card(steps, 1, GoAhead::NotSent, NextStep::Show);
  EXPECT_EQ(upload.eyebrow, "Tallyhand's plan \u00b7 step 2 of 5 \u00b7 Upload to tax portal");
  EXPECT_EQ(upload.title, "Upload to tax portal");
  EXPECT_EQ(upload.state_line, "needs your OK");
  EXPECT_TRUE(upload.asking);
  EXPECT_FALSE(upload.busy);
  EXPECT_EQ(upload.detail_label, "Show what I'll upload");
  // Index 1 is shown as step 2, so the next is step 3, named by its target.
  EXPECT_EQ(upload.then_line, "Then: step 3, the year");
  EXPECT_EQ(upload.go_ahead_request, "Go ahead: Upload \u00b7 tax portal");
  const auto sent = step_card(steps, 1, GoAhead::Sent, NextStep::Show);
  EXPECT_EQ(sent.state_line, "on its way");
  EXPECT_TRUE(sent.busy);
  EXPECT_EQ(sent.go_ahead_label, "Asked");
  const auto email = step_card(steps, 0, GoAhead::NotSent, NextStep::Leave);
  EXPECT_EQ(email.title, "Send the letter now? With the statements?");
  EXPECT_EQ(email.notes_heading, "Worth a look before I go ahead");
  EXPECT_FALSE(email.then_line);
  const auto done = step_card(steps, 2, GoAhead::NotSent, NextStep::Show);
  EXPECT_TRUE(done.done);
  // A finished step names no next one, even with NextStep::Show.
  EXPECT_FALSE(done.then_line);
  EXPECT_EQ(done.detail_label, "What I did");
  const auto last = step_card(steps, 4, GoAhead::NotSent, NextStep::Show);
  EXPECT_FALSE(last.then_line);
  EXPECT_FALSE(last.state_line);
  const auto one = step_card({steps[3]}, 0, GoAhead::NotSent, NextStep::Show);
  // A plan of one step leaves out the step count.
  EXPECT_EQ(one.eyebrow, "Tallyhand's plan \u00b7 Book in a \u00b7 b");
  EXPECT_EQ(one.state_line, "doing it now");
  EXPECT_EQ(codec::to_json(one).substr(0, 12), "{\"eyebrow\":\"");
}

}  // namespace
}  // namespace qm::delivery_plan
