/*
 * Reads a marked list of skill changes and works out which of them a vault still has to catch up
 * on. The list is parsed into fetches and reshapes, versions are compared part by part, and front
 * matter tells which changes are already covered. pending_from joins these steps, so its cases
 * depend on the parsing and version rules pinned before it. When nothing is pending the result is
 * an empty optional, not an object with empty lists.
 */
#include "decisions/skill_changes.hpp"

#include <gtest/gtest.h>

namespace qm::skill_changes {
namespace {

// Only late-fees, bills, owned and later are valid rows. The others each break one rule: outside
// the markers, text after the id, a missing part, an empty id, a capital kind, or a version that
// is not numeric.
constexpr std::string_view kSkill =
    "# Money act\n- `outside` \u00b7 fetch \u00b7 0.1.0 \u00b7 not in the section\n"
    "<!-- skill-changes: begin -->\n"
    "- `late-fees` \u00b7 fetch \u00b7 0.2.0 \u00b7 Late fees are read from the statements\n"
    "- `bills`  \u00b7  reshape  \u00b7 0.2.0 \u00b7 a  \u00b7  b\n"
    "- `owned` \u00b7 reshape \u00b7 0.10.0 \u00b7 What you own\n"
    "- `later` \u00b7 fetch \u00b7 0.2.1 \u00b7 Later fetch\n"
    "- `x` y \u00b7 fetch \u00b7 0.2.0 \u00b7 junk before the dot\n"
    "- `three` \u00b7 fetch \u00b7 0.2.0\n"
    "- `` \u00b7 fetch \u00b7 0.2.0 \u00b7 empty id\n"
    "- `cap` \u00b7 Fetch \u00b7 0.2.0 \u00b7 capital kind\n"
    "- `beta` \u00b7 fetch \u00b7 0.2-beta \u00b7 no version\n"
    "<!-- skill-changes: end -->\n";

TEST(SkillChanges, ListedChanges) {
  const auto changes = listed_changes(kSkill);
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 4u);
  EXPECT_EQ((*changes)[0], (SkillChange{"late-fees", "0.2.0", "Late fees are read from the statements", true}));
  // Only the first three dots separate fields. A later dot belongs to the description, with the
  // spaces around it reduced to one.
  EXPECT_EQ((*changes)[1], (SkillChange{"bills", "0.2.0", "a \u00b7 b", false}));
  // A missing end marker or markers in the wrong order give no list at all, which is different
  // from an empty list.
  EXPECT_FALSE(listed_changes("<!-- skill-changes: begin -->\n- `a` \u00b7 fetch \u00b7 1 \u00b7 d\n"));
  EXPECT_FALSE(listed_changes("<!-- skill-changes: end -->\n<!-- skill-changes: begin -->\n"));
}

TEST(SkillChanges, VersionsAndLists) {
  // Parts compare as numbers, so 10 is above 2, where a text comparison would put it below.
  EXPECT_TRUE(version_at_least("0.10.0", "0.2.0"));
  // A version that runs out of parts first is the lower one: 1.2 is below 1.2.0.
  EXPECT_FALSE(version_at_least("1.2", "1.2.0"));
  EXPECT_TRUE(version_at_least("1.2.0", "1.2"));
  EXPECT_TRUE(version_at_least(" +1.2 ", "1.2"));
  EXPECT_FALSE(version_at_least("1..2", "1"));
  EXPECT_FALSE(version_at_least("0.2-beta", "0.1"));
  EXPECT_EQ(skill_changes_list("---\nskill_changes: [late-fees, \"bills\", 'x', ]\n---\n"),
            (std::vector<std::string>{"late-fees", "bills", "x"}));
  EXPECT_EQ(skill_changes_list("---\nskill_changes: late-fees  # done\n---\n"), (std::vector<std::string>{"late-fees"}));
  EXPECT_TRUE(skill_changes_list("no front matter").empty());
  EXPECT_FALSE(catch_up_release("---\nverb: catch up\nrelease:\n---\n"));
  EXPECT_EQ(catch_up_release("---\nrelease: 0.2.0\nmode: reports\nskill_changes: [bills]\n---\n"),
            (CatchUpRelease{"0.2.0", {"bills"}, ReleaseMode::Reports}));
}

TEST(SkillChanges, PendingChanges) {
  const auto pending = pending_from(kSkill, "---\nskill_changes: [bills]\n---\n", {}, {});
  ASSERT_TRUE(pending);
  // The version is the highest among the pending changes. With bills already listed, owned at
  // 0.10.0 sets it, ahead of later at 0.2.1.
  EXPECT_EQ(pending->version, "0.10.0");
  EXPECT_EQ(pending->reshapes.size(), 1u);
  EXPECT_EQ(pending->fetches.size(), 2u);
  // A release with no list covers everything up to its version.
  const auto after = pending_from(kSkill, "", {"---\nverb: catch up\nrelease: 0.2.0\n---\n"}, {});
  // Release 0.2.0 covers late-fees and bills, leaving later at 0.2.1.
  EXPECT_EQ(after->fetches.size(), 1u);
  EXPECT_EQ(after->fetches[0].id, "later");
  // 0.2 is below 0.2.0, so this release covers neither fetch.
  EXPECT_EQ(pending_from(kSkill, "", {"---\nrelease: 0.2\n---\n"}, {})->fetches.size(), 2u);
  const auto reports =
      pending_from(kSkill, "", {"---\nrelease: 0.10.0\nmode: reports\nskill_changes: [owned]\n---\n"}, {});
  ASSERT_TRUE(reports);
  // In reports mode the release clears both fetches up to 0.10.0 though its list names neither.
  // Reshapes still go by the list: owned is covered and bills stays pending.
  EXPECT_TRUE(reports->fetches.empty());
  EXPECT_EQ(reports->reshapes.size(), 1u);
  EXPECT_EQ(reports->reshapes[0].id, "bills");
  // The last argument holds versions that silence the result: the pending version would be 0.10.0,
  // so nothing is returned.
  EXPECT_FALSE(pending_from(kSkill, "", {}, {"0.10.0"}));
  EXPECT_FALSE(pending_from(kSkill, "---\nskill_changes: [late-fees, bills, owned, later]\n---\n", {}, {}));
}

}  // namespace
}  // namespace qm::skill_changes
