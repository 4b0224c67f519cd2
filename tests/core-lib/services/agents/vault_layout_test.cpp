// The vault's folder tree on an empty and on an existing data folder, and the
// fresh-install scaffold.

#include "services/agents/vault_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace qm::vault_layout {
namespace {
namespace fs = std::filesystem;

// Tests build the vault in data() through create_vault or scaffold_data_folder, then compare the
// resulting paths from tree(), the file texts and the log lines.
class VaultLayoutTest : public test::TempEnvTest {
 protected:
  fs::path data() const { return root() / "vault"; }

  /// Every path below the data folder, relative, sorted; `.claude` left out.
  std::vector<std::string> tree(bool with_agent_files = false) const {
    std::vector<std::string> out;
    // The iterator does not follow folder links by default, so a linked folder would be listed but
    // not entered.
    for (auto it = fs::recursive_directory_iterator(data());
         it != fs::recursive_directory_iterator(); ++it) {
      // generic_string uses forward slashes on every platform, so the expected lists can be
      // written one way.
      std::string rel = fs::relative(it->path(), data()).generic_string();
      // The prefix test drops the .claude folder and everything below it, so the lists need not
      // change when a skill gains a file.
      if (!with_agent_files && (rel.starts_with(".claude") || rel == "CLAUDE.md")) continue;
      out.push_back(rel);
    }
    // The order of a directory walk is unspecified, so both sides must be sorted. Plain byte order
    // puts "Notes/.obsidian" before "Notes/life" and capitals before small letters.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Turns on one switch at a time so that each list shows what that switch brings. Media and
// Registry are there with all switches off; Notes, with people and places under life, comes with
// each of the three switches tried here.
TEST_F(VaultLayoutTest, FeatureSwitchesDecideTheFolders) {
  struct Case {
    const char* name;
    AppFeatures features;
    std::vector<std::string> expected;
  };
  AppFeatures time_logs;
  time_logs.capture_time_logs = true;
  AppFeatures rollups;
  rollups.generate_rollups = true;
  AppFeatures reporting;
  reporting.time_reporting = true;
  const std::vector<Case> cases = {
      {"all off", AppFeatures{}, {"Media", "Registry"}},
      {"time logs",
       time_logs,
       {"Media", "Notes", "Notes/.obsidian", "Notes/life", "Notes/life/people", "Notes/life/places",
        "Notes/parsed-time-logs", "Notes/time-logs", "Registry"}},
      {"rollups",
       rollups,
       {"Media", "Notes", "Notes/.obsidian", "Notes/life", "Notes/life/days", "Notes/life/months",
        "Notes/life/people", "Notes/life/places", "Notes/life/weeks", "Notes/life/years",
        "Notes/orientation-board.md", "Registry"}},
      {"reporting",
       reporting,
       {"Media", "Notes", "Notes/.obsidian", "Notes/life", "Notes/life/people", "Notes/life/places",
        "Notes/life/time-tracking-rollups", "Registry"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // create_vault only adds, so folders left by the previous case would show up in this one's
    // tree.
    fs::remove_all(data());
    // A new capture for each case, so that lines().back() is the closing message of this
    // create_vault call.
    test::LogCapture log("vault_layout");
    ASSERT_TRUE(create_vault(data(), c.features, {}, false));
    EXPECT_EQ(tree(), c.expected);
    EXPECT_EQ(log.lines().back(),
              fmt::format("info Feature folders ensured at {} (rollups={}, time_logs={}, "
                          "time_reporting={}, claude_code=false)",
                          data().string(), c.features.generate_rollups,
                          c.features.capture_time_logs, c.features.time_reporting));
  }
}

// Runs create_vault twice over the same folder, as a restart would, with the person's edits made
// in between.
TEST_F(VaultLayoutTest, ExistingFilesAndEditedTemplatesSurviveARestart) {
  AppFeatures all;
  all.capture_time_logs = all.generate_rollups = all.time_reporting = all.claude_code = true;
  ASSERT_TRUE(create_vault(data(), all, {}, false));
  // Nine characters cover the heading and its blank line; the full text is checked in
  // TemplatesHaveTheirExactText.
  EXPECT_EQ(test::read_file(data() / "Notes/todos/inbox.md").substr(0, 9), "# Inbox\n\n");
  EXPECT_TRUE(fs::exists(data() / "CLAUDE.md"));
  EXPECT_TRUE(fs::exists(data() / ".claude/skills/quillmere/SKILL.md"));
  EXPECT_TRUE(fs::exists(data() / ".claude/skills/content-studio/scripts/spend.mjs"));

  write_file("vault/Notes/todos/inbox.md", "my own inbox\n");
  write_file("vault/Notes/orientation-board.md", "my board\n");
  write_file("vault/CLAUDE.md", "my instructions\n");
  // A file no template knows about, to show that the second run leaves unknown files alone too.
  write_file("vault/Notes/diary/today.md", "dear diary\n");
  // Includes the agent files this time. tree() compares paths only, which is why the edited texts
  // are read back separately below.
  const auto before = tree(true);
  ASSERT_TRUE(create_vault(data(), all, {}, false));
  EXPECT_EQ(tree(true), before);
  EXPECT_EQ(test::read_file(data() / "Notes/todos/inbox.md"), "my own inbox\n");
  EXPECT_EQ(test::read_file(data() / "Notes/orientation-board.md"), "my board\n");
  EXPECT_EQ(test::read_file(data() / "CLAUDE.md"), "my instructions\n");

  // A deleted template comes back; a switch turned off removes nothing.
  fs::remove(data() / "Notes/todos/inbox.md");
  // Only claude_code is on now. The inbox is restored even so, and the time-logs folder from the
  // earlier run stays.
  ASSERT_TRUE(create_vault(data(), AppFeatures{.claude_code = true}, {}, false));
  EXPECT_TRUE(fs::exists(data() / "Notes/todos/inbox.md"));
  EXPECT_TRUE(fs::exists(data() / "Notes/time-logs"));
}

// Compares whole files, so any change to a template's wording or blank lines has to be repeated
// here.
TEST_F(VaultLayoutTest, TemplatesHaveTheirExactText) {
  ASSERT_TRUE(scaffold_data_folder(data(), false));
  EXPECT_EQ(test::read_file(data() / "Notes/todos/inbox.md"),
            "# Inbox\n\nTasks extracted from voice memos and Review Mode land here.\n\n"
            "## Urgent / Time-Sensitive\n\n\n## This Week\n\n\n## Someday / Maybe\n\n\n---\n"
            "_Last processed: never_\n");
  EXPECT_EQ(test::read_file(data() / "Notes/orientation-board.md"),
            "# Orientation Board\n\nCurrent context and priorities across time horizons.\n\n"
            "## Right Now (5m)\n\n\n## This Hour\n\n\n## Today\n\n\n## This Week\n\n\n"
            "## This Month\n\n\n## This Quarter\n\n\n## This Year\n\n\n---\n"
            "_Updated by Claude during scheduled processing_\n");
}

// The scaffold takes no feature switches, so it makes the time-tracking, time-log and diary
// folders without being asked for them.
TEST_F(VaultLayoutTest, ScaffoldMakesTheWholeNotesTreeAndKeepsAnExistingClaudeMd) {
  write_file("vault/CLAUDE.md", "mine\n");
  test::LogCapture log("vault_layout");
  ASSERT_TRUE(scaffold_data_folder(data(), false));
  const auto t = tree();
  for (const char* made : {"Notes/life/time-tracking-rollups", "Notes/time-logs", "Notes/diary",
                           "Notes/.obsidian", "Registry", "Media"}) {
    SCOPED_TRACE(made);
    EXPECT_NE(std::find(t.begin(), t.end(), made), t.end());
  }
  // These folders are made by create_vault when a switch calls for them, but not by the scaffold,
  // so the two functions do not give the same tree.
  for (const char* not_made :
       {"Notes/parsed-time-logs", "Notes/life/people", "Notes/life/places"}) {
    SCOPED_TRACE(not_made);
    EXPECT_EQ(std::find(t.begin(), t.end(), not_made), t.end());
  }
  // An existing CLAUDE.md is kept word for word, while the quillmere skill beside it is still
  // installed. Built-in skills such as bug-report are not part of the scaffold.
  EXPECT_EQ(test::read_file(data() / "CLAUDE.md"), "mine\n");
  EXPECT_TRUE(fs::exists(data() / ".claude/skills/quillmere/references/commands.md"));
  EXPECT_FALSE(fs::exists(data() / ".claude/skills/bug-report"));
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      fmt::format("info Preserving existing CLAUDE.md at {}",
                                  (data() / "CLAUDE.md").string())),
            lines.end());
  EXPECT_EQ(lines.back(), fmt::format("info Data folder created at {} (mobile_sync=false, "
                                      "brand=quillmere)",
                                      data().string()));
}

// A plain file stands where the Registry folder should go. The missing Media folder shows that
// Registry is made first and that its failure ends the run.
TEST_F(VaultLayoutTest, RegistryThatIsAFileStopsEverything) {
  write_file("vault/Registry", "not a folder");
  auto made = create_vault(data(), AppFeatures{.claude_code = true}, {}, false);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "Failed to create Registry directory");
  EXPECT_FALSE(fs::exists(data() / "Media"));
}

TEST_F(VaultLayoutTest, DanglingNotesLinkTakesTheMobileSyncPath) {
  fs::create_directories(data());
  // The target is never created, so Notes is a link that leads nowhere.
  fs::create_directory_symlink(root() / "gone", data() / "Notes");
  // The check looks at the link itself, so a missing target still counts as a link. root() has no
  // Notes entry, which gives false and not an error.
  ASSERT_TRUE(notes_is_symlink(data()));
  EXPECT_FALSE(notes_is_symlink(root()));
  test::LogCapture log("vault_layout");
  AppFeatures features;
  features.capture_time_logs = true;
  // The last argument asks for mobile sync. The call warns that it cannot make the links and falls
  // back to a regular Notes folder.
  auto made = create_vault(data(), features, {}, true);
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "warning Mobile sync symlinks not supported on this platform, creating regular Notes "
            "folder");
  // The link is left in place: the scaffold below it fails with its folder named.
  ASSERT_FALSE(made);
  // Time logs alone would not create Notes/life/days, as the switch test shows. Its name in the
  // error shows that this path runs the full scaffold, which fails at this folder because the link
  // has no target.
  EXPECT_EQ(made.error().message(), "Failed to create Notes/life/days");
  // symlink_status does not follow the link; fs::exists would follow it and report false here.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(data() / "Notes")));
}

}  // namespace
}  // namespace qm::vault_layout
