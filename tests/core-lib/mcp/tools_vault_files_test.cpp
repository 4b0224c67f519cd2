// find_vault_files and signal_run_complete on a fixture vault: the glob, the
// limits, the folders never entered, the guard's refusals, and the end of a
// run with and without its marker, a fresh answer, or a marker out of place,
// and the reply card the app sends when a Strategy talk ended without one.

#include "mcp/tools_vault_files.hpp"

#include <gtest/gtest.h>

#include "base/utc_time.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/tmux.hpp"
#include "mcp_fixture.hpp"
#include "services/agents/studios.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;

// A star takes zero or more bytes and a question mark exactly one, but neither crosses a slash.
// The pattern must cover the whole name, and letter case counts.
TEST(VaultFileGlob, BytesStarsAndQuestionMarks) {
  // "*.md" fails on a.md.bak because text is left over after the match. "*a*a" on aaaab makes the
  // matcher retry its stars and still fail, since the name ends in b. "**" matches an empty name
  // because each star may take nothing.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"*.md", "a.md", true},   {"*.md", ".md", true},   {"*.md", "a.md.bak", false},
      {"?", "", false},         {"?", "a", true},        {"a*", "a", true},
      {"*", "a/b", false},      {"a?c", "a/c", false},   {"*b*", "aXbY", true},
      {"Q*.MD", "q1.md", false}, {"**", "", true},       {"*a*a", "aaaab", false},
  };
  for (const auto& [pattern, name, match] : cases)
    EXPECT_EQ(tools_vault_files::glob_match(pattern, name), match) << pattern << " " << name;
}

// Gives each test its own temporary folder, an attended session without a completion marker, and
// an active identity. The tests that end a run set their own marker on top of this.
class VaultFileToolsTest : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    fs::create_directories(root() / "tmp");
    // The folder is created before TMPDIR points at it, so whatever follows that variable lands
    // inside the fixture and not in the machine's shared temporary folder.
    tmp.emplace("TMPDIR", (root() / "tmp").string());
    attended.emplace("QM_UNATTENDED_SESSION", std::nullopt);
    // A marker inherited from a surrounding session would spoil the check that signal_run_complete
    // has nothing to signal without one.
    sentinel.emplace("QM_COMPLETION_SENTINEL", std::nullopt);
    auto config = config_service::load_config();
    config->active_identity_id = "me";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
    // half-written config.
    ASSERT_TRUE(config_service::save_config(*config));
  }

  std::optional<ScopedEnv> tmp, attended, sentinel;
};

TEST_F(VaultFileToolsTest, FindsFilesNewestFirstWithinLimits) {
  for (int i = 0; i < 250; ++i) {
    const auto file = write_file(vault / "Notes" / "day" / fmt::format("n{:03}.md", i), "x");
    // File i is 1000 - i hours old: n249 is 751 hours old and the newest of the set, n000 is 1000
    // hours old and the oldest. The one-hour steps keep the order by time free of ties.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1000 - i));
  }
  // This file and the next two match *.md but lie in folders the search must not enter, so they
  // may appear neither in the rows nor in the total.
  write_file(vault / "Notes/node_modules/pkg/a.md", "x");
  write_file(vault / ".git/HEAD.md", "x");
  write_file(vault / "Notes/.obsidian/a.md", "x");
  write_file(vault / "Registry/me/voice/walk.md", "hello");
  // The link points at a folder but has a name ending in .md, so it matches as an entry of its
  // own.
  fs::create_directory_symlink(vault / "Registry", vault / "Notes" / "linked.md");

  const std::string all = text(call("find_vault_files", R"({"name": "*.md"})"));
  // 250 notes, walk.md and the link make 252. Entering the link would find walk.md a second time
  // and give 253. The heading counts the matches found, not the rows shown.
  EXPECT_TRUE(all.starts_with("## 252 match(es) for `*.md`\n\n")) << all.substr(0, 200);
  EXPECT_TRUE(all.ends_with("\n\n(showing 200 of 252 matches, newest first — raise `limit` for more)"));
  // Two line breaks follow the heading, 199 separate the 200 rows, and two more stand before the
  // closing remark. The count thus proves that 200 rows were really printed.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2 + 199 + 2);
  EXPECT_EQ(all.find("node_modules"), std::string::npos);
  EXPECT_EQ(all.find(".obsidian"), std::string::npos);
  EXPECT_EQ(all.find(".git"), std::string::npos);
  // A limit of 0 still shows one row here, unlike in the search tools, where it gives an empty
  // list.
  EXPECT_EQ(text(call("find_vault_files", R"({"name": "n249.md", "limit": 0})")),
            "## 1 match(es) for `n249.md`\n\nNotes/day/n249.md  (1 bytes)");
  // With the limit above the number of matches the closing remark is gone, so the reply ends on
  // its last row.
  const std::string many = text(call("find_vault_files", R"({"limit": 5000, "under": "Notes/day"})"));
  EXPECT_TRUE(many.starts_with("## 250 match(es) for `*`\n\n")) << many.substr(0, 100);
  EXPECT_TRUE(many.ends_with("Notes/day/n000.md  (1 bytes)"));  // oldest last
  // The filter looks at the path and not just the file name, so "/voice/" finds a file by the
  // folder it lies in.
  EXPECT_EQ(text(call("find_vault_files", R"({"path_contains": "/voice/"})")),
            "## 1 match(es) for `*`\n\nRegistry/me/voice/walk.md  (5 bytes)");
  // The link is listed as a file and never entered.
  EXPECT_EQ(text(call("find_vault_files", R"({"name": "linked*"})")).substr(0, 40),
            "## 1 match(es) for `linked*`\n\nNotes/link");
  // A filter that was passed but empty is still echoed in the message; one that was left out is
  // not mentioned. The folder is printed in its resolved form.
  EXPECT_EQ(text(call("find_vault_files", R"({"name": "*.pdf", "path_contains": ""})")),
            fmt::format("No files matching name=*.pdf path_contains= under {}", fs::canonical(vault).string()));
}

// `under` is judged by where it really leads, so a link inside the vault gives no way around
// either refusal. The refusals name the path as it was asked for, not the target of the link.
TEST_F(VaultFileToolsTest, SearchesOnlyInsideTheVaultAndNeverPrivateFolders) {
  fs::create_directories(home() / ".ssh");
  fs::create_directories(root() / "outside");
  fs::create_directory_symlink(root() / "outside", vault / "out");
  fs::create_directory_symlink(home() / ".ssh", vault / "keys");
  // The message for no matches prints the resolved vault path, while the refusals below print the
  // path as configured. The two can differ when a parent folder is a link.
  const std::string real_vault = fs::canonical(vault).string();
  // The first two leave the vault, once through dots and once through a link. The other two reach
  // .ssh, by its full path and by a link, and get the answer about private folders instead of the
  // one about the vault, so that check takes precedence.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../outside", fmt::format("`under` must be inside the vault ({}) — refusing to search {}", vault.string(),
                                 (vault / "../outside").string())},
      {"out", fmt::format("`under` must be inside the vault ({}) — refusing to search {}", vault.string(),
                          (vault / "out").string())},
      {(home() / ".ssh").string(),
       fmt::format("Refused: `{}` is one of the person's private folders (Documents, Desktop, Downloads, iCloud Drive, Photos, Mail, Messages and the like). The app does not look there unless the person set it up as a source. Ask them to add it as a source if they want it read.",
                   (home() / ".ssh").string())},
      {"keys", fmt::format("Refused: `{}` is one of the person's private folders (Documents, Desktop, Downloads, iCloud Drive, Photos, Mail, Messages and the like). The app does not look there unless the person set it up as a source. Ask them to add it as a source if they want it read.",
                           (vault / "keys").string())},
  };
  // The arguments are built as a JSON object, so a path with a quote or backslash in it would
  // still be escaped properly.
  for (const auto& [under, refusal] : cases) {
    auto outcome = call("find_vault_files", nlohmann::json{{"under", under}}.dump());
    EXPECT_TRUE(is_error(outcome)) << under;
    EXPECT_EQ(text(outcome), refusal) << under;
  }
  // A folder that does not exist inside the vault is no error; it simply holds no matches.
  EXPECT_EQ(text(call("find_vault_files", R"({"under": "missing"})")),
            fmt::format("No files matching name=* under {}", real_vault));
}

// Goes through the ways a run can end in order: without a marker, with a marker out of place, with
// an answer still unread, and at last for real. The last two use the same marker and the same
// question file, so their order matters.
TEST_F(VaultFileToolsTest, RunCompletion) {
  EXPECT_EQ(text(call("signal_run_complete")),
            "No QM_COMPLETION_SENTINEL in this session's environment, so there is nothing to signal. This tool only works inside an app-spawned background session. If your prompt gave you a `touch <path>` fallback, use that instead.");
  const fs::path sessions = tmux::sessions_dir_location();
  // The marker must be a .done file directly in the sessions folder. These break that rule by
  // another folder, another extension, a step up through "..", and a subfolder. A refusal must
  // also leave no file behind.
  for (const fs::path& marker : {root() / "elsewhere" / "qm-dreamer-x-1.done", sessions / "qm-dreamer-x-1.txt",
                                 sessions / ".." / "qm-dreamer-x-1.done", sessions / "sub" / "qm-dreamer-x-1.done"}) {
    ScopedEnv env("QM_COMPLETION_SENTINEL", marker.string());
    auto outcome = call("signal_run_complete");
    EXPECT_TRUE(is_error(outcome)) << marker;
    EXPECT_TRUE(text(outcome).starts_with("Refused: the completion marker ")) << text(outcome);
    EXPECT_FALSE(fs::exists(marker)) << marker;
  }

  const std::string run = "qm-dreamer-narrative-1700000000";
  const fs::path marker = sessions / (run + ".done");
  // Declared at test level, so both calls below see the same marker.
  ScopedEnv env("QM_COMPLETION_SENTINEL", marker.string());
  // The answer was picked up by this run a minute ago and carries no sign of having been seen,
  // which is what makes it hold up the end of the run.
  const std::string picked = utc_time::rfc3339(utc_time::now() - std::chrono::seconds(60), utc_time::Suffix::Z,
                                               utc_time::Precision::WholeSeconds);
  const auto fresh = write_file(vault / "Registry/me/questions/q-a.md",
                                "---\nslug: q-a\nquestion: \"Which bank?\"\nstatus: answered\nanswer: \"Nordea\"\n"
                                "picked_up_by: " + run + "\npicked_up_at: \"" + picked + "\"\ntaken_by_run: " + run + "\n---\n");
  // The first attempt is turned into a delivery: it returns the answer instead of ending the run.
  // The marker must not exist yet, because the app would take the run as finished and the answer
  // would be lost.
  auto first = call("signal_run_complete");
  EXPECT_TRUE(is_error(first));
  EXPECT_EQ(text(first),
            "Not ended: an answer arrived in this session while you were finishing, and it may not have reached you. Act on it now, then end the run again. If you already acted on it, just end the run again.\n\n"
            "[Answer received from the user] You asked: \"Which bank?\" — they answered: \"Nordea\". Continue the workflow using this answer (update the live UI as you go). Tell them the OUTCOME, not your intention: if something they asked for could not be done, say so on a new question card. A failure written only to a log file is never seen, and \"I'm sending it now\" with nothing after it reads as done.");
  EXPECT_FALSE(fs::exists(marker));
  // This stamp is what lets the next call through. Without it the same answer would block the run
  // again and again.
  EXPECT_NE(read_file(fresh).find("\nseen_at_completion: \""), std::string::npos);

  // Nothing but the stamp has changed since the first call, so repeating the call is enough to end
  // the run.
  auto second = call("signal_run_complete");
  EXPECT_FALSE(is_error(second)) << text(second);
  EXPECT_EQ(text(second), fmt::format("Run marked complete; the app will notice on its next sweep.\n(sentinel: {})",
                                      marker.string()));
  EXPECT_TRUE(fs::is_regular_file(marker));
  // The marker is empty: its existence is the whole signal.
  EXPECT_EQ(fs::file_size(marker), 0u);
  EXPECT_NE(read_file(fresh).find("\nrun_ended_at: \""), std::string::npos) << read_file(fresh);
}

// When a strategy run ends with no reply recorded since its start, ending it raises a card from
// the studio's log and records that card as the reply. The end itself still succeeds.
TEST_F(VaultFileToolsTest, AStrategyTalkWithoutAReplyGetsTheAppsCard) {
  const fs::path strategy = vault / "Notes/quillmere/studios/strategy";
  write_file(strategy / "CHARTER.md", "# Strategy\n");
  // The newest entry stands last. Its bullet and its time, "10:02 · ", are stripped, and the rest
  // becomes the card's question.
  write_file(strategy / "log.md", "# Strategy: log\n\n- 2026-01-01 · studio made.\n- 10:02 · Drafted the pricing page for the spring launch.\n");
  // The start lies a minute back, so the log written just above counts as work done during this
  // run.
  const auto started = std::chrono::duration_cast<std::chrono::seconds>(utc_time::now().time_since_epoch()).count() - 60;
  const std::string run = session_naming::session_name("dreamer-studio--strategy", vault.string(), started);
  ScopedEnv env("QM_COMPLETION_SENTINEL", (tmux::sessions_dir_location() / (run + ".done")).string());
  EXPECT_FALSE(is_error(call("signal_run_complete")));
  std::vector<fs::path> cards;
  for (const auto& entry : fs::directory_iterator(vault / "Registry/me/questions"))
    if (entry.path().extension() == ".md") cards.push_back(entry.path());
  // Fatal on purpose, because cards[0] is read next and would be out of bounds on an empty list.
  ASSERT_EQ(cards.size(), 1u);
  const std::string card = read_file(cards[0]);
  EXPECT_NE(card.find("question: \"Drafted the pricing page for the spring launch.\""), std::string::npos) << card;
  EXPECT_NE(card.find("asked_by: dreamer:studio"), std::string::npos) << card;
  EXPECT_NE(card.find("\nstudio: strategy\n"), std::string::npos) << card;
  EXPECT_NE(card.find("kind: judgment"), std::string::npos) << card;
  const std::string reply = read_file(strategy / "last-reply.md");
  // The recorded id must be the stem of the card's file name, which ties the reply to this very
  // card.
  EXPECT_NE(reply.find("card: " + cards[0].stem().string()), std::string::npos) << reply;

  // The reply is on record now: ending again sends no second card.
  EXPECT_FALSE(is_error(call("signal_run_complete")));
  std::size_t after = 0;
  // The comparison gives true or false, which adds 1 for a card and 0 for other files.
  for (const auto& entry : fs::directory_iterator(vault / "Registry/me/questions")) after += entry.path().extension() == ".md";
  EXPECT_EQ(after, 1u);
}

// Adds one source after another to show which wins. A start of 0 puts the files written here after
// the start, so their age does not interfere until the last two checks.
TEST_F(VaultFileToolsTest, StrategyMissingReplyIsTheLogEntryThenTheNewestBrief) {
  // Without a studio folder there is nothing to report, and that is no error.
  EXPECT_EQ(studios::strategy_missing_reply(vault, 0), std::nullopt);
  const fs::path strategy = vault / "Notes/quillmere/studios/strategy";
  write_file(strategy / "CHARTER.md", "# Strategy\n");
  write_file(strategy / "queue/2026-05-01-a.md", "---\nstatus: open\n---\n# Old brief\n");
  write_file(strategy / "queue/2026-05-02-b.md", "---\nstatus: open\n---\n# Spring film\n");
  // With no log yet, the heading of the later brief is used, wrapped in a fixed sentence.
  EXPECT_EQ(studios::strategy_missing_reply(vault, 0), "Worked on \u201cSpring film\u201d: nothing new for you yet.");
  // The log now beats the briefs. Both leading dashes are removed, but the long run of digits
  // stays, because it is not a time like the 10:02 of the test above.
  write_file(strategy / "log.md", "- - 1234567890123456789012 · kept whole\n");
  EXPECT_EQ(studios::strategy_missing_reply(vault, 0), "1234567890123456789012 · kept whole");
  write_file(strategy / "last-reply.md", "---\nrecord: last-reply\nat: 2026-05-02 10:00:00+02:00\n---\nx\n");
  // 10:00 at +02:00 is 08:00 UTC, exactly the start given here. A reply made at the very moment of
  // the start therefore counts, and nothing is missing.
  EXPECT_EQ(studios::strategy_missing_reply(vault, *utc_time::parse_rfc3339_seconds("2026-05-02T08:00:00Z")), std::nullopt);
  // With a start an hour ahead the recorded reply is too old to count, but so are the log and the
  // briefs, so there is still nothing to say.
  EXPECT_EQ(studios::strategy_missing_reply(vault, std::chrono::duration_cast<std::chrono::seconds>(utc_time::now().time_since_epoch()).count() + 3600), std::nullopt);
}

}  // namespace
}  // namespace qm::test
