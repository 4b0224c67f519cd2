// The problem report against a stand-in daemon: what the preview shows, what
// a report sends, and how refusals and the follow-up read.

#include <gtest/gtest.h>

#include "decisions/i18n.hpp"
#include "desktop/commands_fixture.hpp"
#include "desktop/fake_daemon.hpp"

namespace qm {
namespace {

using test::error_text;

// Each test queues the daemon's replies by path, starts the daemon on the vault, runs commands
// through call(), and then checks the answer or error text against the requests the daemon
// recorded. Replies to a path are used up in order, so the order of the calls in a test decides
// which reply each one meets. Once the list is spent its last reply serves again, which is how one
// queued answer covers several calls. sent() reads a recorded body back as JSON for the field
// checks.
class ProblemReportCommands : public test::CommandsTest {
 protected:
  // The index counts requests from zero across all paths, so a follow-up takes a place in the same
  // list as the reports. at() throws when fewer requests arrived, and the parse throws on a body
  // that is not JSON.
  nlohmann::json sent(std::size_t i) {
    return nlohmann::json::parse(daemon_.received().at(i).body);
  }
  test::FakeDaemon daemon_;
};

TEST_F(ProblemReportCommands, ThePreviewShowsWhatIsSentWithTheWordsAsTyped) {
  // The keys arrive unsorted and the log excerpt holds an escaped line break. The expected text
  // has the keys in alphabetical order, a two-space indent, and that break still written as an
  // escape.
  daemon_.answer_get(
      "/bug-report/preview",
      {R"x({"ok":true,"preview":{"os_version":"Debian 12","description":"(preview)","app_version":"1.0",)x"
       R"x("log_excerpt":"a\nb"}})x"});
  daemon_.start(vault_);
  // The typed words replace the daemon's "(preview)" and keep their outer spaces here, unlike in
  // the submit, which trims them.
  auto shown = answer(call("problem_report_preview", {{"description", "  it froze "}}));
  EXPECT_EQ(shown["heading"], "What will be sent");
  EXPECT_EQ(
      shown["text"],
      "{\n  \"app_version\": \"1.0\",\n  \"description\": \"  it froze \",\n  \"log_excerpt\": "
      "\"a\\nb\",\n  \"os_version\": \"Debian 12\"\n}");
  // The counts follow from the values above: two spaces, the eight characters of "it froze" and
  // one more space make 11, "a\nb" makes 3 and "Debian 12" makes 9. The app's version carries no
  // count, so its detail is null.
  EXPECT_EQ(shown["items"], nlohmann::json::parse(R"([
    {"what":"What you typed","detail":"11 characters"},
    {"what":"A recent slice of the app's log","detail":"3 characters"},
    {"what":"Which version of your operating system","detail":"9 characters"},
    {"what":"Which version you are running, and on what","detail":null}])"));
  // Without words the daemon's own description stays.
  EXPECT_NE(answer(call("problem_report_preview", nlohmann::json::object()))["text"]
                .get<std::string>()
                .find("(preview)"),
            std::string::npos);
}

TEST_F(ProblemReportCommands, APreviewThatIsRefusedOrMissingFails) {
  // One reply for each of the four calls: a refusal with a reason, a success without a preview, an
  // "ok" that is a string, and a body that is not JSON. The third holds a preview object and still
  // fails, because only a boolean true counts as success.
  daemon_.answer_get("/bug-report/preview",
                     {R"({"ok":false,"error":"index locked"})", R"({"ok":true})",
                      R"({"ok":"yes","preview":{}})", "not json"});
  daemon_.start(vault_);
  EXPECT_EQ(error_text(call("problem_report_preview", nlohmann::json::object())), "index locked");
  EXPECT_EQ(error_text(call("problem_report_preview", nlohmann::json::object())), "no preview");
  EXPECT_EQ(error_text(call("problem_report_preview", nlohmann::json::object())), "no preview");
  // Only the failure is checked for the unreadable reply, not its wording.
  EXPECT_FALSE(call("problem_report_preview", nlohmann::json::object()));
}

TEST_F(ProblemReportCommands, AReportCarriesItsContextTheTrimmedWordsAndOnlyWhatWasGiven) {
  daemon_.answer_post("/bug-report/submit", {R"({"ok":true,"reference":"r1"})"});
  daemon_.start(vault_);
  // Space, line break and tab trim away to nothing, so the command refuses before it posts. The
  // empty request list below confirms that.
  EXPECT_EQ(error_text(call("problem_report_submit", {{"description", " \n \t"}})),
            "Say what went wrong, in as few words as you like.");
  EXPECT_TRUE(daemon_.received().empty());

  // The expected sentence comes from the same catalogue the command uses, so rewording the
  // catalogue does not break the test. Place "engine" gives "the engine on Sessions", and the
  // period given with it does not appear.
  const std::string context = i18n::render_platform_text(
      "shell", "report_context_using", {{"screen", "the engine on Sessions"}}, {"en"});
  // Blank email and reportRef values count as not given, so their keys must be absent from the
  // body rather than sent empty. The screenshot is exactly 900000 characters, the longest length
  // shown to be sent.
  auto done = answer(call("problem_report_submit", {{"description", "  it froze\n"},
                                                    {"email", "  "},
                                                    {"reportRef", " "},
                                                    {"place", "engine"},
                                                    {"period", "2025-03"},
                                                    {"screenshot", std::string(900000, 'A')},
                                                    {"followUpOffered", true},
                                                    {"followUp", true}}));
  EXPECT_EQ(done["message"], i18n::render_platform_text("shell", "report_sent_thanks", {}, {"en"}));
  auto body = sent(0);
  EXPECT_EQ(body["description"], context + "\n\nit froze");
  EXPECT_FALSE(body.contains("reporter_email"));
  EXPECT_FALSE(body.contains("report_ref"));
  EXPECT_EQ(body["screenshot_jpeg_base64"].get<std::string>().size(), 900000u);
  // The follow-up was offered and taken, but the person's own reportRef was blank. The "r1" in the
  // daemon's reply does not stand in for it, so one request is all that goes out.
  ASSERT_EQ(daemon_.received().size(), 1u) << "no follow-up without a reference";

  // One character more than before, 900001, and the screenshot is left out while the report itself
  // still goes. With no place given, the context names the screen "Home".
  ASSERT_TRUE(call("problem_report_submit", {{"description", "x"},
                                             {"email", " me@example.org "},
                                             {"reportRef", "r9"},
                                             {"screenshot", std::string(900001, 'A')}}));
  body = sent(1);
  EXPECT_EQ(body["reporter_email"], "me@example.org");
  EXPECT_EQ(body["report_ref"], "r9");
  EXPECT_FALSE(body.contains("screenshot_jpeg_base64"));
  EXPECT_EQ(body["description"], i18n::render_platform_text("shell", "report_context_using",
                                                            {{"screen", "Home"}}, {"en"}) +
                                     "\n\nx");
}

TEST_F(ProblemReportCommands, RefusalsAndTheFollowUpReadAsThePersonShouldSeeThem) {
  // The first four submits each take one of these in turn; the fifth, at the end of the test,
  // meets the last reply again and so succeeds.
  daemon_.answer_post("/bug-report/submit",
                      {R"({"ok":false})", R"({"ok":false,"error":"bad TimeStamp skew"})",
                       R"({"ok":"yes"})", R"({"ok":true})"});
  daemon_.answer_post("/troubleshoot/follow-up",
                      {R"({"ok":false,"error":"No report to follow up."})"});
  daemon_.start(vault_);
  EXPECT_EQ(error_text(call("problem_report_submit", {{"description", "x"}})),
            "It did not send: the server did not say why");
  // A refusal that mentions the timestamp is turned into advice about the clock, with the daemon's
  // own words kept in brackets.
  EXPECT_EQ(
      error_text(call("problem_report_submit", {{"description", "x"}})),
      "This computer's clock is too far out for the server to accept the report (bad TimeStamp skew). Set the "
      "time in your system's settings - turn on automatic time - and try again.");
  // The string "yes" is not a boolean true, so the reply reads as a refusal without a reason.
  EXPECT_EQ(error_text(call("problem_report_submit", {{"description", "x"}})),
            "It did not send: the server did not say why");
  // The report is accepted and only the follow-up is refused. The command still succeeds, since
  // the report did go, and the refusal is told inside the message.
  auto done = answer(call("problem_report_submit", {{"description", " why "},
                                                    {"reportRef", " r2 "},
                                                    {"followUpOffered", true},
                                                    {"followUp", true},
                                                    {"place", "account"}}));
  EXPECT_EQ(done["message"],
            i18n::render_platform_text("shell", "report_follow_up_failed",
                                       {{"error", "No report to follow up."}}, {"en"}));
  // The follow-up is posted after the report, so it is the last request received.
  auto follow = daemon_.received().back();
  EXPECT_EQ(follow.path, "/troubleshoot/follow-up");
  // The follow-up carries the trimmed reference and the trimmed words alone, without the context
  // sentence that heads a report. Its screen is the title of the place the report came from.
  EXPECT_EQ(
      nlohmann::json::parse(follow.body),
      nlohmann::json({{"screen", i18n::render_platform_text("shell", "account_title", {}, {"en"})},
                      {"follows_report", "r2"},
                      {"prompt_preamble", "why"}}));
  // Offered but not taken: no follow-up.
  const auto before = daemon_.received().size();
  ASSERT_TRUE(call(
      "problem_report_submit",
      {{"description", "x"}, {"reportRef", "r3"}, {"followUpOffered", true}, {"followUp", false}}));
  // One more request is the report alone; a follow-up would have made it two.
  EXPECT_EQ(daemon_.received().size(), before + 1);
}

TEST_F(ProblemReportCommands, TheSheetOpensWithWhereItCameFrom) {
  // Place "home" together with a period names the letter of that month: "2025-03" reads as "March
  // 2025". The submit test gives no place and gets plain "Home".
  auto opened = answer(
      call("problem_report_open", {{"place", "home"}, {"period", "2025-03"}, {"answers", true}}));
  EXPECT_EQ(opened["context"],
            i18n::render_platform_text("shell", "report_context_using",
                                       {{"screen", "the letter for March 2025"}}, {"en"}));
  EXPECT_EQ(opened["offers_diagnosis"], true);
  EXPECT_EQ(opened["offers_mic"], false);
  EXPECT_EQ(opened["note"], i18n::render_platform_text("shell", "report_note", {}, {"en"}));
}

}  // namespace
}  // namespace qm
