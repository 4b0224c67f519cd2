// The processing screen's posts, the offer of a made-up company, talking to
// and ending a dreamer session, and showing a place in the file manager,
// through the command table: what is refused before anything is sent, what
// reaches the daemon, and what comes of its answers.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "daemon_link/daemon_start.hpp"
#include "desktop/commands_fixture.hpp"
#include "desktop/fake_daemon.hpp"
#include "daemon_link/supervised_daemon.hpp"
#include "records/round_records.hpp"
#include "support/test_env.hpp"
#include "utils/file_text.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::error_text;

class ScreenPostCommands : public test::CommandsTest {};

// One row of a table: a command, its arguments and the whole error text expected. The reveal test
// leaves the text empty and compares with a single message instead.
struct Refusal {
  const char* command;
  nlohmann::json args;
  std::string text;
};

TEST_F(ScreenPostCommands, RefusalsSendNothingToTheDaemon) {
  test::FakeDaemon daemon;
  // Each path has a willing reply, "/status" included, so a request that slipped through would be
  // answered and recorded, and the check at the end would show it.
  for (const char* path : {"/retry", "/index/rebuild", "/generate-entities", "/dreamer/sessions/kill",
                           "/dreamer/message", "/status"})
    daemon.answer_post(path, {R"({"ok":true})"});
  daemon.start(vault_);
  // The rows pin exact matching. A path fails for a missing or extra slash, a query or capitals; a
  // session name needs the lower-case prefix and something after it, so "qm-dreamer" alone is
  // refused. Typed text that is only white space counts as empty, the no-break space U+00A0
  // included. An unknown placement is quoted back with its quote marks and line breaks escaped.
  const Refusal cases[] = {
      {"screen_daemon_post", {{"path", "/status"}}, "/status is not a daemon path this screen may post to"},
      {"screen_daemon_post", {{"path", "retry"}}, "retry is not a daemon path this screen may post to"},
      {"screen_daemon_post", {{"path", "/retry/"}}, "/retry/ is not a daemon path this screen may post to"},
      {"screen_daemon_post", {{"path", "/index/rebuild?full=1"}},
       "/index/rebuild?full=1 is not a daemon path this screen may post to"},
      {"screen_daemon_post", {{"path", "/RETRY"}}, "/RETRY is not a daemon path this screen may post to"},
      {"qm_dreamer_kill", {{"name", "qm-other-1"}}, "qm-other-1 is not one of this app's dreamer sessions"},
      {"qm_dreamer_kill", {{"name", "QM-dreamer-weekly-1"}}, "QM-dreamer-weekly-1 is not one of this app's dreamer sessions"},
      {"qm_dreamer_kill", {{"name", "qm-dreamer"}}, "qm-dreamer is not one of this app's dreamer sessions"},
      {"qm_dreamer_kill", {{"name", ""}}, " is not one of this app's dreamer sessions"},
      {"qm_dreamer_message", {{"text", ""}, {"cadence", "weekly"}}, "nothing was typed"},
      {"qm_dreamer_message", {{"text", " \t\n\u00a0"}, {"cadence", "weekly"}}, "nothing was typed"},
      {"demo_offer", {{"placement", "First_run"}}, R"(unknown placement "First_run")"},
      {"demo_offer", {{"placement", "start"}}, R"(unknown placement "start")"},
      {"demo_offer", {{"placement", "empty_books "}}, R"(unknown placement "empty_books ")"},
      {"demo_offer", {{"placement", "a\"b\n"}}, R"(unknown placement "a\"b\n")"},
      // The command table's own refusals come before any body.
      {"screen_daemon_post", {{"body", nlohmann::json::object()}},
       "invalid args `path` for command `screen_daemon_post`: command screen_daemon_post missing required key path"},
      {"qm_dreamer_message", {{"text", "hi"}},
       "invalid args `cadence` for command `qm_dreamer_message`: command qm_dreamer_message missing required key cadence"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(call(c.command, c.args)), c.text) << c.command << " " << c.args;
  // The message after the check is evaluated only when the check fails, so front() is never asked
  // of an empty list.
  EXPECT_TRUE(daemon.received().empty()) << daemon.received().front().path;
}

TEST_F(ScreenPostCommands, WithoutADaemonEachPostSaysSo) {
  // No daemon was started, so there is no port file to find. The arguments are valid, which takes
  // each command past its own refusals. Only the retry puts its own words before the cause.
  const Refusal cases[] = {
      {"screen_daemon_post", {{"path", "/retry"}}, "Retry request failed: no daemon port file"},
      {"screen_daemon_post", {{"path", "/index/rebuild"}}, "no daemon port file"},
      {"qm_dreamer_kill", {{"name", "qm-dreamer-weekly-1"}}, "no daemon port file"},
      {"qm_dreamer_message", {{"text", "hi"}, {"cadence", "weekly"}}, "no daemon port file"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(call(c.command, c.args)), c.text) << c.command << " " << c.args;
}

TEST_F(ScreenPostCommands, ARetrySaysWhichKindIsQueuedAndARefusedOneThatItFailed) {
  test::FakeDaemon daemon;
  // Five replies for the five calls below: three successes, a refusal with a reason and one
  // without.
  daemon.answer_post("/retry", {R"({"message":"Bulk retry started","ok":true})",
                                R"({"message":"Bulk retry started","ok":true})",
                                R"({"message":"Bulk retry started","ok":true})",
                                R"({"error":"kind must be one of: audio, visual, all","ok":false})", R"({"ok":false})"});
  daemon.start(vault_);
  // The doubled braces are literal ones for fmt; the single pair takes the kind. The daemon's own
  // "Bulk retry started" is not what the person sees.
  const auto queued = [](const char* kind) {
    return fmt::format(R"({{"ok":true,"message":"Retry ({}) queued — the daemon is resetting failed assets."}})", kind);
  };
  EXPECT_EQ(call("screen_daemon_post", {{"path", "/retry"}, {"body", {{"kind", "audio"}}}}), queued("audio"));
  // A null body is sent as an empty object, and a retry without a kind is described as "all".
  EXPECT_EQ(call("screen_daemon_post", {{"path", "/retry"}, {"body", nullptr}}), queued("all"));
  // A kind that is not a string is also described as "all", yet it is sent on unchanged, as the
  // recorded bodies show.
  EXPECT_EQ(call("screen_daemon_post", {{"path", "/retry"}, {"body", {{"kind", 3}}}}), queued("all"));
  EXPECT_EQ(error_text(call("screen_daemon_post", {{"path", "/retry"}, {"body", {{"kind", "sound"}}}})),
            "Retry request failed: kind must be one of: audio, visual, all");
  // With no reason in the reply the cause reads "the daemon refused", still behind the retry's own
  // prefix.
  EXPECT_EQ(error_text(call("screen_daemon_post", {{"path", "/retry"}})), "Retry request failed: the daemon refused");
  std::vector<std::string> bodies;
  for (const auto& r : daemon.received()) bodies.push_back(r.body);
  // A missing body and a null one both go out as "{}", and the unknown kind "sound" is sent as
  // well: judging the kind is left to the daemon.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"kind":"audio"})", "{}", R"({"kind":3})", R"({"kind":"sound"})", "{}"}));
}

TEST_F(ScreenPostCommands, AMaintenanceActionAnswersTheDaemonsAnswerUnlessItRefused) {
  test::FakeDaemon daemon;
  // The rebuild meets a success, a plain text, a refusal with a reason and a refusal whose error
  // is a number.
  daemon.answer_post("/index/rebuild", {R"({"message":"Index rebuild started","ok":true})", "started, not JSON",
                                        R"({"ok":false,"error":"a rebuild runs"})", R"({"ok":false,"error":7})"});
  daemon.answer_post("/generate-entities", {R"({"message":"Entity generation started","ok":true})", "[1,2]"});
  daemon.start(vault_);
  const nlohmann::json rebuild = {{"path", "/index/rebuild"}, {"body", nlohmann::json::object()}};
  EXPECT_EQ(call("screen_daemon_post", rebuild), std::string(R"({"message":"Index rebuild started","ok":true})"));
  // A reply that is not JSON is wrapped as a JSON string, so the caller still gets valid JSON and
  // the action counts as started.
  EXPECT_EQ(call("screen_daemon_post", rebuild), std::string(R"("started, not JSON")"));
  EXPECT_EQ(error_text(call("screen_daemon_post", rebuild)), "a rebuild runs");
  // The error 7 is not a string, so it is treated like a missing reason.
  EXPECT_EQ(error_text(call("screen_daemon_post", rebuild)), "the daemon refused");
  EXPECT_EQ(call("screen_daemon_post", {{"path", "/generate-entities"}}),
            std::string(R"({"message":"Entity generation started","ok":true})"));
  // An array has no "ok" to be false, so it passes through as it came.
  EXPECT_EQ(call("screen_daemon_post", {{"path", "/generate-entities"}, {"body", {{"full", true}}}}), std::string("[1,2]"));
  const auto sent = daemon.received();
  // Four rebuilds come first, so the two entity requests are at 4 and 5. The count is asserted
  // before they are indexed.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[4].body, "{}");
  EXPECT_EQ(sent[5].body, R"({"full":true})");
}

TEST_F(ScreenPostCommands, TheOfferSpeaksByItsPlacement) {
  // On the first run the offer is quiet: it can be declined, is not prominent and has no
  // reassurance. With empty books all three are the other way round. The raw text is compared, so
  // the order of the keys is fixed too.
  EXPECT_EQ(call("demo_offer", {{"placement", "first_run"}}),
            std::string(R"({"question":"No business set up yet? I can put a made-up company's months in here — )"
                        R"(invented books, their own set, nothing of yours touched.","reassurance":null,)"
                        R"("accept":"Show me","decline":"No thanks","prominent":false,"declinable":true})"));
  EXPECT_EQ(call("demo_offer", {{"placement", "empty_books"}}),
            std::string(R"({"question":"No business set up yet, or just want to see how it goes? I can put a )"
                        R"(made-up company's months in here.","reassurance":"They arrive as their own set of books, )"
                        R"(invented. Nothing of yours is touched.","accept":"Show me","decline":"No thanks",)"
                        R"("prominent":true,"declinable":false})"));
}

TEST_F(ScreenPostCommands, WordsAndKillsReachTheDaemonAsItReadsThemAndOnlyOkIsSuccess) {
  test::FakeDaemon daemon;
  // In turn: a success, a refusal with a reason, one without, one whose "ok" is a string and whose
  // error is empty, and a reply that is not JSON.
  daemon.answer_post("/dreamer/message", {R"({"ok":true,"session":"qm-dreamer-weekly-v0f3a9c21-1"})",
                                          R"({"ok":false,"no_session":true,"error":"No session, and no cadence."})",
                                          R"({"ok":false})", R"({"error":"","ok":"yes"})", "not json"});
  // The third reply has an error beside a true "ok", and "ok" decides. The fourth is an array,
  // which has no "ok" at all and so counts as a failure.
  daemon.answer_post("/dreamer/sessions/kill", {R"({"ok":true})", R"({"ok":false,"error":"can't find session"})",
                                                R"({"ok":true,"error":"ignored"})", R"([])"});
  daemon.start(vault_);
  const nlohmann::json words = {{"text", "  also the March receipts \n"}, {"cadence", "weekly"}};
  // Success answers null; the session named in the daemon's reply is not passed on.
  EXPECT_EQ(call("qm_dreamer_message", words), std::string("null"));
  EXPECT_EQ(error_text(call("qm_dreamer_message", words)), "No session, and no cadence.");
  EXPECT_EQ(error_text(call("qm_dreamer_message", words)), "No active session to message");
  // An error that is present but empty is shown as it is. The command's own sentence steps in only
  // when the error is absent, as in the call before.
  EXPECT_EQ(error_text(call("qm_dreamer_message", words)), "");
  EXPECT_NE(error_text(call("qm_dreamer_message", words)), "<no error>");
  const nlohmann::json kill = {{"name", "qm-dreamer-weekly-v0f3a9c21-1"}};
  EXPECT_EQ(call("qm_dreamer_kill", kill), std::string("null"));
  EXPECT_EQ(error_text(call("qm_dreamer_kill", kill)), "can't find session");
  EXPECT_EQ(call("qm_dreamer_kill", kill), std::string("null"));
  EXPECT_EQ(error_text(call("qm_dreamer_kill", kill)), "Kill session failed");

  const auto sent = daemon.received();
  // Five messages and then four kills make nine, so the first kill is at index 5.
  ASSERT_EQ(sent.size(), 9u);
  // The words go untrimmed, in the daemon's own request record.
  auto message = codec::from_json<round_records::RoundMessageBody>(sent[0].body);
  // Reading the body into the daemon's record fails on a body it could not take, so this checks
  // the shape as well as the values.
  ASSERT_TRUE(message) << message.error().display();
  EXPECT_EQ(message->text, "  also the March receipts \n");
  EXPECT_EQ(message->cadence, std::optional<std::string>("weekly"));
  // The first of the kill requests, read through its own record in the same way.
  auto killed = codec::from_json<round_records::SessionKillBody>(sent[5].body);
  ASSERT_TRUE(killed) << killed.error().display();
  EXPECT_EQ(killed->name, "qm-dreamer-weekly-v0f3a9c21-1");
}

TEST_F(ScreenPostCommands, EveryRevealNamesTheFileManagerWhenItCannotOpen) {
  // The film has to exist for its reveal to come as far as the file manager. Its command takes a
  // path relative to the vault, while screen_reveal is given a full one.
  write_file(vault_ / "Media/studios/2024-03/cut.mp4", "film");
  const Refusal cases[] = {
      {"screen_reveal", {{"path", (vault_ / "Media").string()}}, ""},
      {"qm_film_reveal", {{"path", "Media/studios/2024-03/cut.mp4"}}, ""},
      {"daemon_banner_reveal_log", nlohmann::json::object(), ""},
  };
  // Three different commands must end in the same sentence, so the rows' own text is not used.
  for (const auto& c : cases)
    EXPECT_EQ(error_text(call(c.command, c.args)), "could not open the file manager: no file manager here") << c.command;
}

// The paths and bodies as the real daemon takes them.
TEST_F(ScreenPostCommands, ThePostsWorkAgainstTheRealDaemon) {
  // The variable names the daemon program to start, and it holds only while this object lives, so
  // other tests are not affected.
  test::ScopedEnv chosen("TALLYHAND_DAEMON", QM_DAEMON_BIN);
  fs::create_directories(vault_ / ".quillmere");
  // held_ receives the daemon that was started, which is what lets the last line stop it.
  auto started = daemon_start::start_or_adopt_daemon(held_, vault_, {240, std::chrono::milliseconds(250), {}});
  ASSERT_TRUE(started) << started.error().display();
  // The real daemon takes the kind with a capital, and the message repeats it as it was given, not
  // in lower case.
  EXPECT_EQ(answer(call("screen_daemon_post", {{"path", "/retry"}, {"body", {{"kind", "Visual"}}}}))["message"],
            "Retry (Visual) queued — the daemon is resetting failed assets.");
  EXPECT_EQ(error_text(call("screen_daemon_post", {{"path", "/retry"}, {"body", {{"kind", "sound"}}}})),
            "Retry request failed: kind must be one of: audio, visual, all");
  // No body is given here or in the next call, so the daemon must accept the empty object sent in
  // its place.
  EXPECT_EQ(answer(call("screen_daemon_post", {{"path", "/index/rebuild"}}))["message"], "Index rebuild started");
  EXPECT_EQ(answer(call("screen_daemon_post", {{"path", "/generate-entities"}}))["message"],
            "Entity generation started");
  // No such session runs: the daemon's own refusal, not one of its body.
  const std::string kill = error_text(call("qm_dreamer_kill", {{"name", "qm-dreamer-weekly-nothing-1"}}));
  EXPECT_NE(kill, "<no error>");
  // "missing field" would mean that the daemon could not read the request. Any other refusal shows
  // that the body was understood and only the session was not found.
  EXPECT_EQ(kill.find("missing field"), std::string::npos) << kill;
  // The process would otherwise outlive the test. The checks after the start are all EXPECTs,
  // which do not leave the test on failure, so this line is still reached.
  supervised_daemon::stop_owned_daemon(held_);
}

}  // namespace
}  // namespace qm
