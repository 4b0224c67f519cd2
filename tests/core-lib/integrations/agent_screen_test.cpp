// What the agents' screens say, read from captured panes.

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integrations/agent_screen.hpp"
#include "integrations/option_menu.hpp"
#include "integrations/tmux.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

using namespace agent_screen;

// Feeds captured pane text to the functions that recognise what an agent is showing, and compares
// their answers. A table covers the yes-or-no checks for Claude and Codex; the other tests cover
// values read from the screen, such as a settings path, a reset time, the latest activity and menu
// options with the keys that answer them. The input is literal text and the current time is passed
// in as a number, so no agent or tmux has to run.
std::string lines(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// Yields n + 1 lines with the given one on top, so it stands n + 1 rows from the bottom.
std::string with_blank_lines_after(const std::string& line, int n) {
  std::string out = line + "\n";
  for (int i = 0; i < n; ++i) out += "x\n";
  return out;
}

TEST(AgentScreen, Tests) {
  struct Case {
    // The detectors share this signature, which lets one loop run them all.
    bool (*test)(std::string_view);
    std::string screen;
    bool expected;
  };
  const std::string working = "✻ Thinking… (12s · esc to interrupt)";
  // The first two rows pin the search window: with 19 lines below, the marker is the 20th from the
  // bottom and counts; with 20 below it no longer does. Further rows pin that Claude's line needs
  // a time in brackets, and that the glyph of the input box is not enough when it points at a menu
  // option or stands under a setup question.
  const Case cases[] = {
      {claude_is_working, with_blank_lines_after(working, 19), true},
      {claude_is_working, with_blank_lines_after(working, 20), false},
      {claude_is_working, "✶ Considering…\n", false},
      {claude_is_working, "  * Compacting… (3s)\n", true},
      {claude_is_working, "\x1b[2m✻ Thinking… (1s)\x1b[0m\n", true},
      {codex_is_working, "• Working (5s • esc to interrupt)\n", true},
      {codex_is_working, "\x1b[1m• Working (5s • esc to interrupt)\n", false},
      {claude_prompt_ready, "⏺ Done\n\n❯ \n", true},
      {claude_prompt_ready, "❯ typed text\n", true},
      {claude_prompt_ready, "Do you trust?\n❯ 1. Yes, I trust this folder\n  2. No\n", false},
      {claude_prompt_ready, "Choose the text style\n❯ \n", false},
      {codex_prompt_ready, "• Done.\n\n› \n", true},
      {codex_prompt_ready, "\x1b[1m› typed\x1b[0m\n", true},
      {codex_prompt_ready, "Do you trust this folder?\n› Trust and continue\n", false},
      {codex_prompt_ready, "Approaching rate limits\n› Keep current model\n", false},
      {codex_prompt_ready, "❯ \n", false},
      {claude_theme_picker, "CHOOSE THE TEXT STYLE\n", true},
      {claude_folder_trust, "do you trust the files in this folder\n", false},
      {claude_folder_trust, "Do you trust the files in this folder?\n", true},
      {codex_folder_trust, "Do you trust this folder?\n› Trust and continue\n", true},
      {claude_signed_out, "Invalid API key · Please run /login\n", true},
      {claude_signed_out, "❯ \n", false},
      {codex_signed_out, "Sign in with ChatGPT to use Codex\n", true},
      {claude_dismissable_prompt, "How is Claude doing this session? (optional)\n", true},
      {claude_prompt_wants_enter, "auto-mode-classifier-billing\nEnter to continue\n", true},
      {codex_rate_limit_prompt, "Approaching rate limits\n› Keep current model\n", true},
  };
  // Prints the index with the screen, since several rows differ only in the function they call.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].test(cases[i].screen), cases[i].expected) << i << ": " << cases[i].screen;
}

TEST(AgentScreen, SettingsErrorFile) {
  // A blank line between the heading and the path is skipped. The path is reported only if the
  // menu also offers to exit and fix the file, and not if a sentence stands where the path should
  // be, as the next two cases show.
  EXPECT_EQ(settings_error_file(lines({"Settings Error", "", "C:\\Users\\me\\.claude\\settings.json",
                                       "❯ 1. Continue", "  2. Exit and fix manually"})),
            "C:\\Users\\me\\.claude\\settings.json");
  EXPECT_EQ(settings_error_file(lines({"Settings Error", "/h/.claude/settings.json", "❯ 1. Continue"})),
            std::nullopt);
  EXPECT_EQ(settings_error_file(lines({"Settings Error", "The file is broken.", "/h/s.json",
                                       "  2. Exit and fix manually"})),
            std::nullopt);
}

class UsageLimits : public ::testing::Test {
 protected:
  // Clock times in the notices are turned into Unix times, so the zone is fixed to keep the
  // results the same on every machine.
  test::ScopedTimeZone zone{"UTC"};
  // 2026-03-14 12:00:00 UTC.
  static constexpr std::int64_t kNoon = 1773489600;
};

TEST_F(UsageLimits, ReadTheNoticeAndItsResetTime) {
  auto codex = codex_usage_limit("■ You've hit your usage limit. Try again at 3:05 PM.\n› next\n", kNoon);
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->notice, "■ You've hit your usage limit. Try again at 3:05 PM.");
  // 3:05 PM is 15:05, which is 11,100 seconds after noon.
  EXPECT_EQ(codex->resets_at, kNoon + 3 * 3600 + 5 * 60);
  EXPECT_EQ(moment_text(*codex->resets_at, codex->resets_offset_seconds), "2026-03-14T15:05:00+00:00");
  // Already past: tomorrow.
  auto late = codex_usage_limit("You've hit your usage limit. Try again at 11:00am.\n", kNoon);
  ASSERT_TRUE(late);
  // 11:00 is an hour before kNoon, so the next one is 23 hours ahead.
  EXPECT_EQ(late->resets_at, kNoon + 23 * 3600);
  // The phrase must open its line, apart from a marker such as the square above; after "Claude:"
  // it is ordinary text.
  EXPECT_FALSE(codex_usage_limit("Claude: you've hit your usage limit\n", kNoon));
  auto claude = claude_usage_limit("  You've hit your limit · resets 3pm (Europe/Oslo)  \n❯ \n", kNoon);
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->notice, "You've hit your limit · resets 3pm (Europe/Oslo)");
  EXPECT_EQ(claude->resets_at, kNoon + 3 * 3600);
  // Minutes above 59 give no time at all; they aren't carried over to 4:15.
  EXPECT_FALSE(parse_reset_time("resets 3:75pm", kNoon));
  EXPECT_FALSE(parse_reset_time("no time here", kNoon));
}

TEST(AgentScreen, LatestActivity) {
  // The tool call and the "•" line come later but are passed over, and only the first sentence of
  // the remaining line is kept.
  EXPECT_EQ(latest_activity("⏺ Reading the notes. Then more.\n⏺ Bash(ls -la)\n• Running tests\n"),
            "Reading the notes.");
  // The closing colon is cut off.
  EXPECT_EQ(latest_activity("⏺ Plan:\n"), "Plan");
  EXPECT_EQ(latest_activity("nothing\n"), std::nullopt);
}

TEST(OptionMenus, ReadAndAnswered) {
  const std::string dialog = lines({"Do you want to proceed?", "❯ 1. Yes",
                                    "  2. Yes, and don't ask again for this command",
                                    "  3. No, and tell Claude what to do differently (esc)",
                                    "Esc to cancel · Enter to confirm"});
  auto menu = option_menu::parse_option_menu(dialog);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->options.size(), 3u);
  EXPECT_TRUE(menu->numbered);
  // The cursor is an index from zero, not the number shown on the screen.
  EXPECT_EQ(menu->cursor, 0u);
  // A numbered menu is answered by typing the number. The menu without numbers below needs the
  // arrow key instead: one Down from row 0 to row 1.
  EXPECT_EQ(option_menu::permission_dialog_answer(dialog), (std::vector<std::string>{"3", "Enter"}));
  EXPECT_EQ(option_menu::permission_dialog_answer(
                lines({"Do you want to proceed?", "❯ Yes", "  No, and tell Claude what to do differently"})),
            (std::vector<std::string>{"Down", "Enter"}));
  EXPECT_EQ(option_menu::trust_prompt_answer(lines({"❯ 1. Yes, I trust this folder", "  2. No, exit"})),
            (std::vector<std::string>{"1", "Enter"}));
  // A single option is not a menu.
  EXPECT_FALSE(option_menu::parse_option_menu("❯ 1. Only one\n    (indented further)\n"));
  using V = std::vector<std::string>;
  // The result is an index. A plain refusal wins over one that also blocks the tool, which is
  // taken only when nothing milder is offered; "No, exit" is never chosen here.
  EXPECT_EQ(option_menu::choose_no_option(V{"Yes", "No, and block this tool", "No, ask me next time"}), 2u);
  EXPECT_EQ(option_menu::choose_no_option(V{"Yes", "No, and block this tool"}), 1u);
  EXPECT_EQ(option_menu::choose_no_option(V{"Yes", "No, exit"}), std::nullopt);
}

TEST(ScreenLines, ContentLinesDropTheStatusLines) {
  // The carriage return after "a" is dropped as well as the three status lines.
  EXPECT_EQ(tmux::content_lines("a\r\n✻ Thinking\nesc to interrupt\n12 tokens used\nb\n"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tmux::last_nonblank_line("a\n  b  \n\n   \n"), "b");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(AgentScreen, BlankRowsBelowTheAgentDoNotHideIt) {
  // A fresh session draws at the top of a 40-row pane.
  std::string screen = "✻ Welcome\n\n❯\n";
  // With the three lines above, this fills 40 rows. The 37 blank ones exceed the 20-line window,
  // so they must not count towards it.
  for (int i = 0; i < 37; ++i) screen += "\n";
  EXPECT_TRUE(agent_screen::claude_prompt_ready(screen));
}

}  // namespace
}  // namespace qm
