// The round-permission commands against a stand-in daemon: the list with
// the cards that wait, the removal, and the answer, which carries the
// daemon's answer token and nothing else does.

#include <gtest/gtest.h>

#include <httplib.h>

#include <mutex>
#include <thread>

#include "app/app_folders.hpp"
#include "desktop/stand_in_daemon.hpp"
#include "utils/atomic_write.hpp"
#include "utils/user_dirs.hpp"

namespace qm {
namespace {

using test::error_text;

class RoundPermissionCommands : public test::StandInDaemonTest {
 protected:
  void SetUp() override {
    StandInDaemonTest::SetUp();
    // The entry also holds "tool" and "asked_at", which the command's answer must leave out.
    server_.Get("/round-permissions", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true,"allowed":[{"card":"rp-ls","rules":["Bash:ls"],"what":"ls -la",)"
                      R"("tool":"Bash","asked_at":"2026-01-01T10:00:00Z","at":"2026-01-02T10:00:00Z"}],"never":[]})",
                      "application/json");
    });
    server_.Post("/round-permissions/remove", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body.find("rp-ls") != std::string::npos ? R"({"ok":true,"removed":true})"
                                                                   : R"({"ok":false,"error":"no such card"})",
                      "application/json");
    });
    server_.Post("/round-permissions/answer", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard held(mu_);
      // Noted before it is judged, so refused tries are in the list too.
      tokens_.push_back(req.get_header_value("X-Answer-Token"));
      if (req.get_header_value("X-Answer-Token") != "s3cret") {
        res.status = 403;
        res.set_content(R"({"ok":false,"error":"not allowed"})", "application/json");
        return;
      }
      res.set_content(R"({"ok":true,"answer":"allow","applied":true,"what":"ls -la","rules":["Bash:ls"]})",
                      "application/json");
    });
    // Serving starts only when the routes are in place.
    serve();
  }
  std::mutex mu_;
  std::vector<std::string> tokens_;
};

TEST_F(RoundPermissionCommands, TheListTheWaitingCardsAndTheRemoval) {
  const auto questions = vault_ / "Registry/me/questions";
  // Of the three cards only this one is both open and about a permission. The next has the
  // permission but is answered, and the last is open but asks something else.
  write_file(questions / "rp-ls.md", "---\nslug: rp-ls\nstatus: open\nquestion: \"Allow the AI to list files?\"\n"
                                     "round_permission: \"Bash:ls\"\n---\n\n# Allow?\n");
  write_file(questions / "rp-old.md", "---\nstatus: answered\nround_permission: \"Bash:cat\"\n---\n");
  write_file(questions / "plain.md", "---\nstatus: open\nquestion: \"Which month?\"\n---\n");
  auto listed = call("round_permissions", {{"locale", "en"}});
  // Stops with the command's own error, since the value is taken from the result on the next line.
  ASSERT_TRUE(listed) << listed.error().display();
  auto value = nlohmann::json::parse(*listed);
  EXPECT_EQ(value["ok"], true);
  EXPECT_EQ(value["words"]["perm_title"], "What the AI may do");
  EXPECT_EQ(value["allowed"], nlohmann::json::parse(R"([{"rules":["Bash:ls"],"at":"2026-01-02T10:00:00Z",)"
                                                    R"("what":"ls -la","card":"rp-ls"}])"));
  EXPECT_EQ(value["asking"], nlohmann::json::parse(R"([{"card":"rp-ls","question":"Allow the AI to list files?"}])"));

  // On success the reply is cut down to "ok" and the daemon's "removed" is gone. A refusal by the
  // daemon comes back as an ordinary result with "ok" false, not as a command error.
  EXPECT_EQ(call("round_permission_remove", {{"card", "rp-ls"}}), std::string(R"({"ok":true})"));
  EXPECT_EQ(call("round_permission_remove", {{"card", "rp-x"}}), std::string(R"({"ok":false,"error":"no such card"})"));
}

TEST_F(RoundPermissionCommands, AnAnswerCarriesTheDaemonsTokenAndOnlyAPlainWord) {
  // No token file exists yet, so this message shows that the word is checked before the token is
  // read.
  EXPECT_EQ(error_text(call("round_permission_answer", {{"card", "rp-ls"}, {"answer", "maybe"}})),
            "answer must be allow, not_now or never, not maybe");
  // Only the start is compared, as the rest gives the cause of the failed read.
  EXPECT_TRUE(error_text(call("round_permission_answer", {{"card", "rp-ls"}, {"answer", "allow"}}))
                  .starts_with("the daemon's answer token could not be read: "));
  const auto token_file = user_dirs::app_local_data_dir() / user_dirs::kAnswerTokenFile;
  // A wrong token is still sent, and the daemon's 403 turns into a command error that names the
  // status.
  ASSERT_TRUE(atomic_write::write_file_atomic(token_file, "stale"));
  EXPECT_NE(error_text(call("round_permission_answer", {{"card", "rp-ls"}, {"answer", "allow"}})).find("403"),
            std::string::npos);
  // The file is read again for each answer, so the new token works without a restart. Its closing
  // line break is cut off before it goes into the header, otherwise the comparison in the route
  // would fail.
  ASSERT_TRUE(atomic_write::write_file_atomic(token_file, "s3cret\n"));
  EXPECT_EQ(call("round_permission_answer", {{"card", "rp-ls"}, {"answer", "allow"}}),
            std::string(R"({"ok":true,"answer":"allow","applied":true,"what":"ls -la","rules":["Bash:ls"]})"));
  std::lock_guard held(mu_);
  // Exactly two entries: the try with the bad word and the one without a token file never reached
  // the daemon.
  EXPECT_EQ(tokens_, (std::vector<std::string>{"stale", "s3cret"}));
}

}  // namespace
}  // namespace qm
