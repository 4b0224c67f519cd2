// First run's commands on a vault: the screen's words, the report line, and
// the setup question card asked, answered and skipped.

#include <gtest/gtest.h>

#include "decisions/i18n.hpp"
#include "desktop/commands_fixture.hpp"
#include "desktop/fake_daemon.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm {
namespace {

using test::error_text;

// Fixture that adds a view of the setup question card as it lies on disk, so tests can compare
// what a command answered with what it wrote.
class FirstRunCommands : public test::CommandsTest {
 protected:
  std::string card() {
    return file_text::read_all(vault_reads::setup_question_path(vault_)).value_or("<none>");
  }
};

// Runs on an untouched vault with no daemon, so the whole brief has to come from the app itself.
TEST_F(FirstRunCommands, TheBriefHoldsTheJourneyAndEveryWordThePageShows) {
  auto brief = answer(call("first_run_brief", nlohmann::json::object()));
  EXPECT_EQ(brief["question"], "Tell me a bit about yourself.");
  EXPECT_EQ(brief["compact"], "Step 1 of 5 · Tell me about yourself · Next: Set up the AI");
  // The compact line above says "of 5", so these two have to change together.
  EXPECT_EQ(brief["screenA"]["journey"]["steps"].size(), 5u);
  EXPECT_EQ(brief["screenA"]["journey"]["steps"][2]["detail"],
            "Photos, recordings and notes on this PC. You allow each.");
  EXPECT_EQ(brief["screenA"]["journey"]["steps"][2]["time"], nullptr);
  EXPECT_EQ(brief["screenA"]["chrome"]["talk"], "Talk");
  EXPECT_EQ(brief["words"]["submit"], "That's it — get started");
  EXPECT_EQ(brief["words"]["win"]["win_try_again"], "Try again");
  EXPECT_EQ(brief["words"]["win"]["win_demo_fetching"].is_string(), true);
  // The example opens with a curly quotation mark, which takes three bytes in UTF-8, so the words
  // begin at byte 3.
  EXPECT_EQ(brief["words"]["exampleQuoted"].get<std::string>().find("Two kids"), 3u);
  EXPECT_EQ(brief["screenA"]["checklist"], nullptr);
  // Keys in order, as the model is written.
  EXPECT_EQ(brief.begin().key(), "answerHint");
}

// Expected words are rendered from the message catalogue and not typed out, so a change of wording
// there leaves this test alone.
TEST_F(FirstRunCommands, TheReportLineOfEachPhase) {
  auto line = answer(call("first_run_report_line", {{"phase", "question"}}));
  // The question phase has no closing part, while the setup phase below adds one. The page has to
  // cope with a null here.
  EXPECT_EQ(line["trailer"], nullptr);
  EXPECT_EQ(line["lead"],
            i18n::render_platform_text("shell", "report_lead_misbehaving", {}, {"en"}));
  // The context sentence takes the screen as a variable, and the question phase fills it with
  // "screen A".
  EXPECT_EQ(line["context"], i18n::render_platform_text("shell", "report_context_first_run",
                                                        {{"screen", "screen A"}}, {"en"}));
  auto setup = answer(call("first_run_report_line", {{"phase", "setup"}}));
  EXPECT_EQ(setup["trailer"], i18n::render_platform_text("shell", "report_tail_step", {}, {"en"}));
  EXPECT_EQ(call("first_run_reached", {{"phase", "question"}}), std::string("null"));
}

// Follows one card through its life: asked, asked again, answered, then asked and skipped in vain.
// The order matters, since each step depends on the state the last one left.
TEST_F(FirstRunCommands, TheSetupCardIsAskedOnceAnsweredTrimmedAndNeverRewrittenOnceAnswered) {
  // The answer is the time written to the card as asked_at, kept here so that later checks can
  // find the very same value.
  auto stamp = answer(call("ask_setup_question", nlohmann::json::object()));
  const std::string asked = stamp.get<std::string>();
  const std::string open = card();
  // Pins the order of the front matter keys as well as their values.
  EXPECT_TRUE(open.starts_with(
      "---\nentity_type: question\nslug: setup-business\nkind: setup\nstatus: open\n"
      "question: \"Tell me a bit about yourself.\"\nnote: \"Your photos"))
      << open;
  EXPECT_NE(open.find("For example: “Two kids"), std::string::npos);
  EXPECT_TRUE(open.ends_with("asked_by: first-run\nasked_at: " + asked +
                             "\n---\n\n## Question\n\nTell me a bit about yourself.\n"))
      << open;
  // Asking again while the card is open returns the first time and leaves the file byte for byte
  // the same, so a reload of the page does no harm.
  EXPECT_EQ(answer(call("ask_setup_question", nlohmann::json::object())), asked);
  EXPECT_EQ(card(), open);

  // Spaces and a line break count as nothing typed, and the card stays open for the real answer
  // that follows.
  EXPECT_EQ(error_text(call("answer_setup_question", {{"text", "  \n"}})), "nothing was typed");
  auto state = answer(call("answer_setup_question", {{"text", "  I keep bees.  "}}));
  EXPECT_EQ(state["setup_answered"], true);
  const std::string answered = card();
  EXPECT_NE(answered.find("status: answered\n"), std::string::npos);
  // The asking time survives the answer, with the answering time directly after it.
  EXPECT_NE(answered.find("asked_at: " + asked + "\nanswered_at: "), std::string::npos);
  EXPECT_TRUE(answered.ends_with(
      "answered_by: user\n---\n\n## Question\n\nTell me a bit about yourself.\n\n"
      "## Answer\n\nI keep bees.\n"))
      << answered;
  // The note is dropped from the card once it has been answered.
  EXPECT_EQ(answered.find("note:"), std::string::npos);

  // An answered card is not replaced by a new question; the command fails and says why.
  EXPECT_TRUE(error_text(call("ask_setup_question", nlohmann::json::object()))
                  .starts_with("there is already an answered setup card in this vault."));
  // Skipping succeeds but changes nothing, so an answer already given cannot be lost by it.
  ASSERT_TRUE(call("skip_setup_question", nlohmann::json::object()));
  EXPECT_EQ(card(), answered);
}

// The counterpart of the skip above: with the card still open, skipping does rewrite it as
// dismissed and records who did it.
TEST_F(FirstRunCommands, SkippingDismissesAnOpenCard) {
  ASSERT_TRUE(call("ask_setup_question", nlohmann::json::object()));
  auto state = answer(call("skip_setup_question", nlohmann::json::object()));
  EXPECT_EQ(state["setup_skipped"], true);
  EXPECT_NE(card().find("status: dismissed\n"), std::string::npos);
  EXPECT_NE(card().find("dismissed_by: user\n"), std::string::npos);
}

// The end of first run is kept as a file in the vault, and the stage command's flag changes once
// that file is written.
TEST_F(FirstRunCommands, FinishingMarksTheVaultAndTheQuestionAfterTheFirstAnswerIsRemembered) {
  EXPECT_EQ(answer(call("stage", {}))["first_run_done"], false);
  EXPECT_EQ(call("first_run_finished_now", {}), std::string("null"));
  // A missing file reads as empty text, which fails the check below and does not throw. The time
  // itself is not compared.
  const std::string mark = file_text::read_all(vault_ / ".quillmere" / "first-run-done").value_or("");
  EXPECT_TRUE(mark.starts_with("finished at unix ") && mark.ends_with("\n")) << mark;
  EXPECT_EQ(answer(call("stage", {}))["first_run_done"], true);

  // A vault folder that is a file: the mark cannot be written and says where.
  write_file("plain", "not a folder");
  // The second handler's vault path is an ordinary file, so no folder can be made beneath it and
  // writing the mark has to fail.
  command_handler::CommandHandler other({held_, health_, shell_, root() / "plain", shell_.terminal},
                                        command_table::commands());
  const auto refused = error_text(call_on(other, "first_run_finished_now", {}));
  EXPECT_TRUE(refused.starts_with((root() / "plain" / ".quillmere" / "first-run-done").string() + ": ")) << refused;

  EXPECT_EQ(call("first_answer_question_open", {}), std::string("false"));
  EXPECT_EQ(call("first_answer_question_close", {{"reply", "yes"}}), std::string("null"));
  // The closing of this question is remembered in the app's local data folder and not in the
  // vault.
  EXPECT_TRUE(std::filesystem::exists(user_dirs::app_local_data_dir() / "first-run-sent" / "question_closed"));
}

TEST_F(FirstRunCommands, TheEngineStepSaysWhatIsMissingOrThatItIsReady) {
  // Both daemon routes are out of reach here, and the step answers with a kind of its own and no
  // error.
  EXPECT_EQ(answer(call("engine_step", nlohmann::json::object()))["kind"], "unknown")
      << "no daemon: the step may be skipped";
  test::FakeDaemon daemon;
  // Each engine step below takes one reply from this list and one from the next. There are four
  // steps and only three replies here; the last is given again, so the fourth step still sees
  // Claude Code installed.
  daemon.answer_get(
      "/prerequisites",
      {R"({"tools":[{"id":"claude","label":"Claude Code","status":"missing","install_hint":" curl x | bash "},)"
       R"({"id":"git","label":"Git","status":"missing","install_hint":"apt install git"},)"
       R"({"id":"node","label":"Node","status":"missing","install_hint":""}]})",
       R"({"tools":[{"id":"node","label":"Node","status":"missing"}]})",
       R"({"tools":[{"id":"claude","label":"Claude Code","status":"installed"}]})"});
  // Sign-in is absent for the first three steps and present for the fourth, so what differs among
  // the first three comes from the tools alone.
  daemon.answer_get("/agent/setup-state",
                    {R"({"file_present":true,"onboarding_complete":true,"oauth_present":false})",
                     R"({"file_present":true,"onboarding_complete":true,"oauth_present":false})",
                     R"({"file_present":true,"onboarding_complete":true,"oauth_present":false})",
                     R"({"file_present":true,"onboarding_complete":true,"oauth_present":true})"});
  daemon.start(vault_);
  auto install = answer(call("engine_step", nlohmann::json::object()));
  EXPECT_EQ(install["kind"], "install");
  // The hints are trimmed and joined with a semicolon. Node is missing too, but its hint is empty,
  // so it appears neither in the command nor in the sentences.
  EXPECT_EQ(install["command"], "curl x | bash; apt install git");
  EXPECT_EQ(install["line"],
            "I need Claude Code and Git before I can work. I'll install them here.");
  EXPECT_EQ(install["still_missing"], "Still missing: Claude Code, Git.");
  // An install the app can carry out may not be skipped, unlike the damaged case below.
  EXPECT_EQ(install["may_skip"], false);
  EXPECT_EQ(install["claude_installed"], false);
  EXPECT_EQ(install["login_command"], "claude auth login");
  // Only Node is missing and there is no hint for it, so there is nothing to run: the step is
  // called damaged and may be skipped.
  auto damaged = answer(call("engine_step", nlohmann::json::object()));
  EXPECT_EQ(damaged["kind"], "damaged");
  EXPECT_EQ(damaged["may_skip"], true);
  // No tool is missing any more and sign-in is the one thing left. In the first step it was absent
  // as well, so installing comes before signing in.
  EXPECT_EQ(answer(call("engine_step", nlohmann::json::object()))["kind"], "signin");
  auto ready = answer(call("engine_step", nlohmann::json::object()));
  EXPECT_EQ(ready["kind"], "ready");
  EXPECT_EQ(ready["done"], true);
  EXPECT_EQ(ready["claude_installed"], true);
}

}  // namespace
}  // namespace qm
