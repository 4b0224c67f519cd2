/*
 * Checks small rules that the pages leave to the program: finding links in terminal text, laying
 * out the inbox, and wording ages, waits and stalled downloads. The link tests call the functions
 * directly; the others send a named command with a JSON payload through a real command handler
 * with a fake shell behind it. Answers are compared as exact JSON text, so the order of keys and
 * the wording matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/command_handler.hpp"
#include "desktop/fake_shell.hpp"
#include "terminal/pane_link.hpp"

namespace qm {
namespace {

using pane_link::find_links;

TEST(PaneLink, TheLatestLinkAndTheLatestSignInLink) {
  EXPECT_FALSE(find_links("nothing here"));
  // The scheme with nothing after it is not a link.
  EXPECT_FALSE(find_links("only https:// here"));
  auto plain = find_links("see (https://example.org/a). next");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->latest, "https://example.org/a");
  EXPECT_EQ(plain->sign_in, std::nullopt);
  // The colour code right after the address ends the link, so no escape bytes get into it.
  EXPECT_EQ(find_links("\x1b[32mhttps://example.org/x\x1b[0m done")->latest, "https://example.org/x");
  // A cursor movement ends the link too: the pieces on either side are not joined.
  EXPECT_EQ(find_links("https://exa\x1b[2Cmple.org")->latest, "https://exa");
  const std::string a = "https://CLAUDE.COM./cai/oauth/authorize?code=1";
  const std::string b = "https://user@claude.com:443/cai/oauth/authorize?code=2";
  // The latest link of any kind and the latest sign-in link are tracked separately. Here the help
  // page comes last, ending at the quotation mark, while b is still the latest sign-in link, its
  // user name and port notwithstanding.
  auto both = find_links(a + " " + b + " then https://example.org/help\"x");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->latest, "https://example.org/help");
  EXPECT_EQ(both->sign_in, b);
  // A sign-in link needs both the right host and the right path; this line and the next each break
  // one of them.
  EXPECT_EQ(find_links("https://claude.com/other")->sign_in, std::nullopt);
  EXPECT_EQ(find_links("https://claude.org/cai/oauth/authorize")->sign_in, std::nullopt);
  EXPECT_EQ(pane_link::url_host("https://u@host.example:8080/p"), "host.example");
  // With the user part and port removed nothing is left, which counts as no host, not as an empty
  // one.
  EXPECT_EQ(pane_link::url_host("https://@:1/"), std::nullopt);
  EXPECT_EQ(find_links("http://example.org"), std::nullopt);
}

class PageRules : public ::testing::Test {
 protected:
  // The callback writes to a local variable, so this suits only commands that settle inside
  // handle. One that settled later would leave got empty at the return and then write to a
  // variable that no longer exists.
  command_handler::Settled call(std::string_view name, const nlohmann::json& payload) {
    std::optional<command_handler::Settled> got;
    handler_.handle(name, payload, [&](command_handler::Settled s) { got = std::move(s); });
    return *got;  // immediate commands have settled on return
  }
  supervised_daemon::HeldDaemon held_;
  banner::DaemonHealth health_;
  test::FakeShell shell_;
  // Declared last because it is built from the members above, which must exist first and are
  // destroyed after it.
  command_handler::CommandHandler handler_{{held_, health_, shell_, "/v", shell_.terminal}, command_table::commands(), 1};
};

TEST_F(PageRules, TheInboxShowsOneCardSevenRowsWhileCollapsedAndCountsTheRest) {
  // Makes the names s1 to sn, so a case needs to give only a count.
  auto slugs = [](int n) {
    nlohmann::json out = nlohmann::json::array();
    for (int i = 1; i <= n; ++i) out.push_back("s" + std::to_string(i));
    return out;
  };
  struct Case {
    int n;
    nlohmann::json focused;
    bool expanded;
    std::string answer;
  };
  // One slug becomes the card and up to seven more become rows. Nine slugs therefore leave 9 - 1 -
  // 7 = 1 hidden, and eight leave none. Expanding shows the rest. A focused slug takes the card
  // and the others keep their order; one that is not in the list, such as s9 among three, falls
  // back to the first.
  const Case cases[] = {
      {0, nullptr, false, R"({"cards":[],"rows":[],"hidden":0})"},
      {1, nullptr, false, R"({"cards":["s1"],"rows":[],"hidden":0})"},
      {9, nullptr, false, R"({"cards":["s1"],"rows":["s2","s3","s4","s5","s6","s7","s8"],"hidden":1})"},
      {9, nullptr, true, R"({"cards":["s1"],"rows":["s2","s3","s4","s5","s6","s7","s8","s9"],"hidden":0})"},
      {8, nullptr, false, R"({"cards":["s1"],"rows":["s2","s3","s4","s5","s6","s7","s8"],"hidden":0})"},
      {6, "s5", false, R"({"cards":["s5"],"rows":["s1","s2","s3","s4","s6"],"hidden":0})"},
      {3, "s9", false, R"({"cards":["s1"],"rows":["s2","s3"],"hidden":0})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("inbox_layout", {{"slugs", slugs(c.n)}, {"focused", c.focused}, {"expanded", c.expanded}}),
              std::string(c.answer))
        << c.n << c.focused;
}

TEST_F(PageRules, SmallRulesAnswerWithinTheCall) {
  EXPECT_EQ(call("inbox_more_label", {{"hidden", 0}}), std::string("null"));
  EXPECT_EQ(call("inbox_more_label", {{"hidden", 1}}), std::string(R"("+ 1 more")"));
  EXPECT_EQ(call("allocation_fill", {{"draft", "   "}, {"choice", "Rent"}}), std::string(R"("Rent")"));
  // A space is always put between draft and choice, so a draft that already ends in one gives two.
  // A blank draft is replaced outright.
  EXPECT_EQ(call("allocation_fill", {{"draft", "Half to "}, {"choice", "Rent"}}),
            std::string(R"("Half to  Rent")"));
  // The command answers null, and its effect shows in a flag kept outside the handler. The second
  // call sets the flag back to false, so it does not stay on for tests that run later in the same
  // process.
  EXPECT_EQ(call("first_run_on_screen", {{"showing", true}}), std::string("null"));
  EXPECT_TRUE(command_handler::first_run_screen_showing());
  EXPECT_EQ(call("first_run_on_screen", {{"showing", false}}), std::string("null"));
  EXPECT_FALSE(command_handler::first_run_screen_showing());
  // The full stop after the address belongs to the sentence and is left off.
  EXPECT_EQ(call("pane_link", {{"tail", "go to https://example.org/x."}}),
            std::string(R"({"latest":"https://example.org/x","sign_in":null})"));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Reuses the handler and call() from PageRules under a test name of its own.
class ScreenRules : public PageRules {};

TEST_F(ScreenRules, AgesClipVerdictsAndMergedAnswers) {
  struct Case {
    std::string_view command;
    // Nested braces become a JSON object when each entry is a pair that starts with a string:
    // {{"secs", 59}} is {"secs":59}. Plain number lists become arrays.
    nlohmann::json payload;
    std::string answer;
  };
  // Ages round down, so 3599 seconds is 59 minutes, and a negative age counts as 0. A month is a
  // twelfth of the 31556952-second year, 2629746. Merged answers are trimmed and joined by a blank
  // line. Four equal samples mean a stalled download, unless they are zero. The year steps from
  // none to 2024 to 2025 and back to none; an unlisted year goes to the first, and a single year
  // stays selected.
  const Case cases[] = {
      {"relative_age", {{"secs", -5}}, R"({"n":0,"unit":"second"})"},
      {"relative_age", {{"secs", 59}}, R"({"n":59,"unit":"second"})"},
      {"relative_age", {{"secs", 3599}}, R"({"n":59,"unit":"minute"})"},
      {"relative_age", {{"secs", 86400}}, R"({"n":1,"unit":"day"})"},
      {"relative_age", {{"secs", 2629746}}, R"({"n":1,"unit":"month"})"},
      {"relative_age", {{"secs", 31556952}}, R"({"n":1,"unit":"year"})"},
      {"merged_answer", {{"existing", "  a shop "}, {"transcript", " and a cafe "}}, R"("a shop\n\nand a cafe")"},
      {"merged_answer", {{"transcript", "said"}}, R"("said")"},
      {"merged_answer", {{"existing", "typed"}, {"transcript", "  "}}, R"("typed")"},
      {"clip_wait_verdict", {{"status", "processing"}, {"elapsedSecs", 39}, {"transcriptPresent", false}},
       R"({"action":"keep","line":"Reading it back…"})"},
      {"clip_wait_verdict", {{"status", "pending"}, {"elapsedSecs", 2701}, {"transcriptPresent", false}},
       R"({"action":"stop","line":"It is still filed and still queued, but I have stopped watching. The clip is kept."})"},
      {"clip_wait_verdict", {{"status", ""}, {"elapsedSecs", 1}, {"transcriptPresent", false}},
       R"({"action":"stop","line":"The transcript came back in a state I don't recognise (no status). The clip is kept."})"},
      {"voice_model_stalled", {{"samples", {1, 2, 3}}}, R"({"stalled":false,"line":null})"},
      {"voice_model_stalled", {{"samples", {9, 1500000000, 1500000000, 1500000000, 1500000000}}},
       R"({"stalled":true,"line":"The voice model download has stopped at 1.5 GB and is not moving. Reach for the microphone again to pick it up where it left off."})"},
      {"voice_model_stalled", {{"samples", {0, 0, 0, 0}}}, R"({"stalled":false,"line":null})"},
      {"screen_year_applies", {{"target", "processing"}, {"title", "Processing"}},
       R"({"applies":false,"shown":true,"line":"Doesn't filter Processing"})"},
      {"screen_year_applies", {{"target", "story"}, {"title", "Story"}}, R"({"applies":true,"shown":false,"line":null})"},
      {"screen_year_next", {{"years", {2024, 2025}}, {"current", nullptr}}, "2024"},
      {"screen_year_next", {{"years", {2024, 2025}}, {"current", 2024}}, "2025"},
      {"screen_year_next", {{"years", {2024, 2025}}, {"current", 2025}}, "null"},
      {"screen_year_next", {{"years", {2024, 2025}}, {"current", 1999}}, "2024"},
      {"screen_year_next", {{"years", {2024}}, {"current", 2024}}, "2024"},
  };
  // Several cases share a command, so the payload is printed too, to show which one failed.
  for (const auto& c : cases)
    EXPECT_EQ(call(c.command, c.payload), std::string(c.answer)) << c.command << c.payload.dump();
}

}  // namespace
}  // namespace qm
