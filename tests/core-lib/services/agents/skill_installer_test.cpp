// The skill installer's ownership rule: the daemon refreshes what it
// installed and leaves a skill the person took over alone.

#include "services/agents/skill_installer.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace qm::skill_installer {
namespace {
namespace fs = std::filesystem;

// Ownership is decided by the `source:` line in the front matter alone, compared with the source
// the daemon would install.
TEST(SkillInstaller, SourceLineDecidesOwnership) {
  struct Case {
    const char* skill_md;
    const char* source;
    bool owned;
  };
  // An expected source that ends in "@" matches any version after it; one with a version must
  // match exactly, so 0.12.0 is not owned when 0.11.0 is expected. Quotes and CRLF line ends are
  // ignored, and an empty `source:` line does not hide a filled one below it. Front matter that is
  // absent or never closed gives no owner, and neither does an empty expected source.
  const Case cases[] = {
      {"---\nname: x\nsource: \"fernhollow/browser-automation@0.6.0\"\n---\nbody",
       "fernhollow/browser-automation@", true},
      {"---\r\nsource: 'fernhollow/quillmere@0.11.0'\r\n---\r\n", "fernhollow/quillmere@0.11.0",
       true},
      {"---\nsource: fernhollow/quillmere@0.12.0\n---\n", "fernhollow/quillmere@0.11.0", false},
      {"---\nsource:\nsource: fernhollow/quillmere@1\n---\n", "fernhollow/quillmere@", true},
      {"no front matter\nsource: fernhollow/quillmere@1\n", "fernhollow/quillmere@", false},
      {"---\nname: x\n---\n", "fernhollow/quillmere@", false},
      {"---\nsource: fernhollow/quillmere@1\n", "fernhollow/quillmere@", false},
      {"---\nsource: mine\n---\n", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skill_md);
    EXPECT_EQ(owned_by_daemon(c.skill_md, c.source), c.owned);
  }
}

// With the last argument true the name comes from the executable's file name without ".exe", so a
// bare ".exe" leaves an empty name. With false the first argument is used as it is.
TEST(SkillInstaller, CommandLineName) {
  EXPECT_EQ(cli_name("quillmere", "quillmered.exe", true), "quillmered");
  EXPECT_EQ(cli_name("quillmere", "quillmered", true), "quillmered");
  EXPECT_EQ(cli_name("quillmere", ".exe", true), "");
  EXPECT_EQ(cli_name("quillmere", "quillmered.exe", false), "quillmere");
}

class SkillInstallerTest : public test::TempEnvTest {
 protected:
  fs::path skill_dir(const char* name) const { return root() / ".claude/skills" / name; }
};

// Installs a two-file skill, adds files the skill does not list, then installs again to see which
// of them go.
TEST_F(SkillInstallerTest, RefreshPrunesOnlyUnlistedMarkdownReferences) {
  BuiltinSkill skill{"demo",
                     "---\nsource: fernhollow/demo@1.0.0\n---\nrun {{APP_CLI}} tool\n",
                     "fernhollow/demo@",
                     {{"references/a.md", "A {{APP_CLI}}"}, {"scripts/run.sh", "echo"}}};
  test::LogCapture log("skill_installer");
  ASSERT_TRUE(install_skill(root(), skill));
  EXPECT_EQ(log.lines().back(), fmt::format("info Installed/refreshed demo skill at {}",
                                            (skill_dir("demo") / "SKILL.md").string()));
  // The {{APP_CLI}} placeholder is filled in both SKILL.md and the listed reference files.
  EXPECT_EQ(test::read_file(skill_dir("demo") / "SKILL.md"),
            "---\nsource: fernhollow/demo@1.0.0\n---\nrun quillmered tool\n");
  EXPECT_EQ(test::read_file(skill_dir("demo") / "references/a.md"), "A quillmered");
  // The script must come out executable by its owner, since writing text to a new file would not
  // normally set that bit.
  EXPECT_EQ(fs::status(skill_dir("demo") / "scripts/run.sh").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  // Of these additions only stale.md meets all the conditions for pruning: a regular file, ending
  // in ".md", inside references, and not in the skill's list. The others each miss one condition.
  write_file(".claude/skills/demo/references/stale.md", "x");
  write_file(".claude/skills/demo/references/notes.txt", "keep");
  write_file(".claude/skills/demo/scripts/mine.md", "keep");
  // A folder that merely ends in ".md" keeps what the person put in it.
  write_file(".claude/skills/demo/references/drafts.md/one.txt", "keep");
  // SKILL.md still carries the source line from the first install, so the daemon counts as its
  // owner and the refresh, with its pruning, goes ahead.
  ASSERT_TRUE(install_skill(root(), skill));
  EXPECT_FALSE(fs::exists(skill_dir("demo") / "references/stale.md"));
  EXPECT_TRUE(fs::exists(skill_dir("demo") / "references/drafts.md/one.txt"));
  EXPECT_TRUE(fs::exists(skill_dir("demo") / "references/notes.txt"));
  EXPECT_TRUE(fs::exists(skill_dir("demo") / "scripts/mine.md"));
}

// The built-in bug-report names an exact version, 0.11.0, so a file that says 0.12.0 counts as the
// person's. references/x.md would be pruned as unlisted if the skill were refreshed, so its
// survival shows the whole folder is skipped.
TEST_F(SkillInstallerTest, SkillThePersonTookOverIsLeftAlone) {
  write_file(".claude/skills/bug-report/SKILL.md",
             "---\nsource: fernhollow/quillmere@0.12.0\n---\n");
  write_file(".claude/skills/bug-report/references/x.md", "mine");
  test::LogCapture log("skill_installer");
  // Leaving a person's skill alone is a success, not an error, and the remaining built-in skills
  // are still handled.
  ASSERT_TRUE(install_builtin_skills(root()));
  EXPECT_EQ(test::read_file(skill_dir("bug-report") / "SKILL.md"),
            "---\nsource: fernhollow/quillmere@0.12.0\n---\n");
  EXPECT_TRUE(fs::exists(skill_dir("bug-report") / "references/x.md"));
  EXPECT_EQ(log.lines().front(),
            fmt::format("info Preserving user-edited bug-report skill at {} (source line missing "
                        "or unrecognized)",
                        (skill_dir("bug-report") / "SKILL.md").string()));

  // An older version under a prefix source is the daemon's and is refreshed.
  write_file(".claude/skills/browser-automation/SKILL.md",
             "---\nsource: \"fernhollow/browser-automation@0.6.0\"\n---\n");
  // browser-automation is matched by its prefix, so 0.6.0 is still recognised and is replaced with
  // 0.7.3.
  ASSERT_TRUE(install_builtin_skills(root()));
  EXPECT_NE(test::read_file(skill_dir("browser-automation") / "SKILL.md")
                .find("source: fernhollow/browser-automation@0.7.3\n"),
            std::string::npos);
}

// Covers a link at two depths: first the whole skills folder, then only the references folder
// inside one skill. In both cases the install must fail and leave the link's target as it was.
TEST_F(SkillInstallerTest, NothingIsReadWrittenOrPrunedThroughALinkOutOfTheVault) {
  write_file("elsewhere/references/theirs.md", "theirs");
  fs::create_directories(root() / "vault/.claude");
  fs::create_directory_symlink(root() / "elsewhere", root() / "vault/.claude/skills");
  auto installed = install_builtin_skills(root() / "vault");
  ASSERT_FALSE(installed);
  // The error names bug-report because it is the first built-in skill, and the failure is returned
  // to the caller.
  EXPECT_EQ(installed.error().display(),
            (root() / "vault/.claude/skills/bug-report").string() +
                " leads out of the vault through a link; the bug-report skill was not installed");

  // A skill's own references folder leading out is not pruned either.
  fs::remove(root() / "vault/.claude/skills");
  fs::create_directories(root() / "vault/.claude/skills/demo");
  fs::create_directory_symlink(root() / "elsewhere/references",
                               root() / "vault/.claude/skills/demo/references");
  // This skill lists no files, so a prune that followed the link would take theirs.md for a stale
  // reference and delete it.
  EXPECT_FALSE(install_skill(root() / "vault",
                             BuiltinSkill{"demo", "---\nsource: fernhollow/demo@1\n---\n",
                                          "fernhollow/demo@", {}}));
  EXPECT_EQ(test::read_file(root() / "elsewhere/references/theirs.md"), "theirs");
  // The two entries are the references folder and theirs.md; a third would mean something had been
  // written through the link.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root() / "elsewhere"),
                          fs::recursive_directory_iterator()),
            2);
}

// Pins the order, the source line and the file counts of the skills built into the program, so
// changing one of them means changing this table too.
TEST(SkillInstaller, BuiltinSkillsCarryTheirSourceLines) {
  const std::pair<const char*, const char*> expected[] = {
      {"bug-report", "fernhollow/quillmere@0.11.0"},
      {"browser-automation", "fernhollow/browser-automation@0.7.3"},
      {"content-studio", "fernhollow/content-studio@0.2.0"},
      {"memory-studio", "fernhollow/quillmere@0.15.0"},
  };
  auto skills = builtin_skills();
  // An ASSERT and not an EXPECT, because the loop below uses the same index into both the skills
  // and the four expected rows.
  ASSERT_EQ(skills.size(), 4u);
  for (std::size_t i = 0; i < skills.size(); ++i) {
    EXPECT_EQ(skills[i].name, expected[i].first);
    EXPECT_EQ(installed_source(skills[i].skill_md), expected[i].second);
    // Each built-in text must be owned under its own source. If the two drifted apart, the next
    // refresh would take the daemon's own copy for one the person had edited and stop updating it.
    EXPECT_TRUE(owned_by_daemon(skills[i].skill_md, skills[i].source));
  }
  EXPECT_EQ(skills[1].files.size(), 5u);
  EXPECT_EQ(skills[2].files.size(), 17u);
  EXPECT_EQ(skills[2].files.back().path, "scripts/voice-sweep.sh");
  EXPECT_EQ(skills[3].files.size(), 2u);
}

}  // namespace
}  // namespace qm::skill_installer
