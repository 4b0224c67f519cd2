// The money-act skill's pending changes read from a vault's notes: only the
// money folder's ".md" asks that say "catch up" count, and the versions put
// off for the run are honoured unless the check says otherwise.

#include "services/money/skill_change_notes.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::skill_change_notes {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSkill =
    "<!-- skill-changes: begin -->\n"
    "- `late-fees` \u00b7 fetch \u00b7 0.2.0 \u00b7 Late fees are read from the statements\n"
    "- `bills` \u00b7 reshape \u00b7 0.2.0 \u00b7 Bills\n"
    "- `owned` \u00b7 reshape \u00b7 0.10.0 \u00b7 What you own\n"
    "<!-- skill-changes: end -->\n";

TEST(SkillChangeNotes, ReadsTheVault) {
  const test::TempDir dir;
  const fs::path vault = dir.path();
  const fs::path money = vault / "Notes/money";
  fs::create_directories(vault / ".claude/skills/money-act");
  fs::create_directories(money / "asks");
  std::ofstream(vault / ".claude/skills/money-act/SKILL.md") << kSkill;
  std::ofstream(money / "round.md") << "---\nskill_changes: [late-fees, owned]\n---\n";
  std::ofstream(money / "asks/a.md") << "---\nverb: Catch up\nrelease: 9.0.0\n---\n";
  std::ofstream(money / "asks/b.txt") << "---\nverb: catch up\nrelease: 9.0.0\n---\n";
  const auto pending = pending_skill_changes(vault, money, {});
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->version, "0.2.0");
  ASSERT_EQ(pending->reshapes.size(), 1u);
  EXPECT_EQ(pending->reshapes[0].id, "bills");
  EXPECT_FALSE(pending_skill_changes(vault, money, {.enabled = false}));
  EXPECT_FALSE(pending_skill_changes(vault, money, {.held_back = true}));
  EXPECT_FALSE(pending_skill_changes(vault / "elsewhere", money, {}));
  put_off("0.2.0");
  EXPECT_FALSE(pending_skill_changes(vault, money, {}));
  EXPECT_TRUE(pending_skill_changes(vault, money, {.honour_put_off = false}));
  std::ofstream(money / "asks/c.md") << "---\nverb: catch up\nrelease: 0.2.0\n---\n";
  EXPECT_FALSE(pending_skill_changes(vault, money, {.honour_put_off = false}));
}

}  // namespace
}  // namespace qm::skill_change_notes
