/*
 * Runs the acceptance commands against a temporary vault and a fake shell, checking both the JSON
 * they return and the record they leave on disk. A command first decides whether to present a
 * card, proceed or withhold; an answer then changes the record in
 * .quillmere/browser-handover.json, and the next command reads it back. The order of calls inside
 * a test therefore matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "vault_reads/acceptance.hpp"
#include "commands/command_handler.hpp"
#include "desktop/fake_shell.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using command_handler::Settled;

class Acceptance : public test::TempEnvTest {
 protected:
  // Builds a new handler for each call, so what one call leaves for the next is in the vault's
  // files or the fixture's members. The command must settle before handle returns, because the
  // result is dereferenced at once.
  Settled call(std::string_view name, const nlohmann::json& payload) {
    command_handler::CommandHandler handler({held_, health_, shell_, vault(), shell_.terminal}, command_table::commands(), 1);
    std::optional<Settled> got;
    handler.handle(name, payload, [&](Settled s) { got = std::move(s); });
    return *got;
  }
  fs::path vault() const { return root() / "v"; }
  supervised_daemon::HeldDaemon held_;
  banner::DaemonHealth health_;
  test::FakeShell shell_;
};

TEST_F(Acceptance, OnlyLoginCardsAskAndTheCloseCardAsksUntilAccepted) {
  // A card of another kind, or with no kind given, gets a null decision and no copy member at all.
  EXPECT_EQ(call("acceptance_for", {{"slug", "q1"}, {"kind", "setup"}}), std::string(R"({"decision":null})"));
  EXPECT_EQ(call("acceptance_for", {{"slug", "q1"}}), std::string(R"({"decision":null})"));
  // The question card lets the person fetch the file; the card before
  // closing quits on a decline.
  const auto login = nlohmann::json::parse(*call("acceptance_for", {{"slug", "q1"}, {"kind", " login "}}));
  // The kind was sent as " login " with spaces, so it is trimmed before it is compared.
  EXPECT_EQ(login["decision"], "present");
  EXPECT_EQ(login["copy"]["opening"], "Before the AI works as you");
  EXPECT_EQ(login["copy"]["points"].size(), 2u);
  EXPECT_EQ(login["copy"]["decline_label"], "I'll fetch it myself");
  EXPECT_EQ(login["copy"]["accept_label"], "I accept");
  const auto close = nlohmann::json::parse(*call("acceptance_before_close", {}));
  EXPECT_EQ(close["decision"], "present");
  EXPECT_EQ(close["copy"]["points"].size(), 1u);
  EXPECT_EQ(close["copy"]["decline_label"], "Quit Quillmere");
  // The terms are a list of text pieces; those at 1 and 3 carry links. With no config file, piece
  // 3 points to the default engine's provider.
  EXPECT_EQ(close["copy"]["terms"][1],
            (nlohmann::json{{"text", "the terms of Quillmere"}, {"url", "https://quillmere.app/terms"}}));
  EXPECT_EQ(close["copy"]["terms"][3]["url"], "https://www.anthropic.com/legal/consumer-terms");
  // A Codex engine's card names its own provider's terms.
  write_file("v/.quillmere/config.json", R"({"agent_harness":"codex"})");
  const auto codex = nlohmann::json::parse(*call("acceptance_before_close", {}));
  EXPECT_EQ(codex["copy"]["terms"][3], (nlohmann::json{{"text", "the terms of your AI provider, OpenAI"},
                                                      {"url", "https://openai.com/policies/terms-of-use"}}));

  EXPECT_EQ(call("acceptance_answer", {{"slug", "q1"}, {"accept", false}}), std::string("true"));
  // Declining the same card twice still lists its slug once in the record.
  EXPECT_EQ(call("acceptance_answer", {{"slug", "q1"}, {"accept", false}}), std::string("true"));
  EXPECT_EQ(acceptance::read_record(vault())->declined, std::vector<std::string>{"q1"});
  // A decline withholds that card alone: q1 is held back while q2 is still asked.
  EXPECT_EQ(call("acceptance_for", {{"slug", "q1"}, {"kind", "login"}}), std::string(R"({"decision":"withheld","copy":null})"));
  EXPECT_EQ(nlohmann::json::parse(*call("acceptance_for", {{"slug", "q2"}, {"kind", "login"}}))["decision"], "present");

  EXPECT_EQ(call("acceptance_answer", {{"slug", "q2"}, {"questionText", "Sign in?"}, {"accept", true}}), std::string("true"));
  const auto first = acceptance::read_record(vault());
  ASSERT_TRUE(first && first->accepted_at);
  EXPECT_EQ(first->at_trigger, "q2");
  EXPECT_EQ(first->at_question_text, "Sign in?");
  // Accepting again succeeds but keeps the first acceptance time.
  EXPECT_EQ(call("acceptance_accept_for_close", {}), std::string("true"));
  EXPECT_EQ(acceptance::read_record(vault())->accepted_at, first->accepted_at);
  // An acceptance outweighs an earlier decline: q1, withheld above, now proceeds.
  EXPECT_EQ(call("acceptance_for", {{"slug", "q1"}, {"kind", "login"}}), std::string(R"({"decision":"proceed","copy":null})"));
}

TEST_F(Acceptance, TheRecordIsTheOneTheDaemonsConsentCardKeeps) {
  // An acceptance given on the daemon's consent card stands here too.
  const std::string daemons = "{\n  \"acceptedAt\": \"2026-03-01T10:00:00Z\",\n  \"wording\": 4,\n  \"product\": "
                              "\"Quillmere\",\n  \"atTrigger\": \"consent\",\n  \"atQuestion\": null,\n  "
                              "\"atQuestionText\": null,\n  \"declined\": []\n}";
  write_file("v/.quillmere/browser-handover.json", daemons);
  EXPECT_EQ(call("acceptance_before_close", {}), std::string(R"({"decision":"proceed","copy":null})"));
  EXPECT_EQ(call("acceptance_accept_for_close", {}), std::string("true"));
  // Compared as raw text, so even a rewrite with the same values in another layout would fail.
  EXPECT_EQ(test::read_file(vault() / ".quillmere" / "browser-handover.json"), daemons);

  // One given here carries the card's wording and the product, as the daemon's do.
  fs::remove(vault() / ".quillmere" / "browser-handover.json");
  // With the record gone, this acceptance has to write a new one.
  EXPECT_EQ(call("acceptance_accept_for_close", {}), std::string("true"));
  const auto mine = agent_acceptance::parse_acceptance_record(test::read_file(vault() / ".quillmere" / "browser-handover.json"));
  ASSERT_TRUE(mine && mine->accepted_at);
  EXPECT_EQ(mine->wording, agent_acceptance::kWording);
  EXPECT_EQ(mine->product, "Quillmere");
  // Accepting before the close has no card slug to store, so a fixed trigger name stands in its
  // place.
  EXPECT_EQ(mine->at_trigger, "setup:browser-check");
}

TEST_F(Acceptance, AFolderThatCannotBeMadeIsNamedAndARefusedBannerQuits) {
  // A plain file at the folder's path makes creating the folder fail, whatever rights the test
  // runs with.
  write_file("v/.quillmere", "a file where the folder should be");
  // rfind from position 0 gives 0 only when the message starts with this text; the system's own
  // reason after the colon is left open.
  EXPECT_EQ(call("acceptance_answer", {{"slug", "q"}, {"accept", true}}).error().display().rfind(
                fmt::format("could not make {}: ", (vault() / ".quillmere").string()), 0),
            0u);
  // Refusing the banner returns false and also asks the shell to quit, exactly once.
  EXPECT_EQ(call("consent_banner_answer", {{"accept", false}}), std::string("false"));
  EXPECT_EQ(shell_.quits, 1);
}

}  // namespace
}  // namespace qm
