// The life-areas help list made from the first answer, the answers read off
// question cards, and the notes' shared writer and card listing.

#include "services/life_areas/help_list_setup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::help_list_setup {
namespace {
namespace fs = std::filesystem;
using help_list::ListKind;

// Checks the path from a first answer to a written help list. This helper builds the text of an
// answered card, so each test adds just the keys and body that matter to it. The card tests show
// which answers count. The vault tests then write cards to disk, let the list kind be worked out
// from them, and check that a list, once made, outlasts a later change of answer.
std::string card(std::string_view extra, std::string_view body = "") {
  return fmt::format("---\nslug: x\nstatus: answered\n{}---\n{}", extra, body);
}

TEST(HelpListSetup, AnswersOffCards) {
  EXPECT_EQ(find_card_answer({{"setup-business", card("answer: Home things\n")}}, "setup-business"), "Home things");
  EXPECT_FALSE(find_card_answer({{"setup-business", card("answer: x\nanswered_by: dreamer:narrative\n")}}, "setup-business"));
  EXPECT_FALSE(find_card_answer({{"setup-business", card("answer: \"Something's off: no\"\n")}}, "setup-business"));
  EXPECT_FALSE(find_card_answer({{"setup-business", card("answer: x\noff_reasons: wrong\n")}}, "setup-business"));
  // Both cards share the slug. The second has no `answer` key, so its text comes from the body,
  // where the last answer section, `## Answer 2`, beats the first.
  EXPECT_EQ(find_card_answer({{"setup-business", card("answer: x\nanswered_by: dreamer\n")},
                              {"setup-business", card("answered_by: user\n", "## Answer\nfirst\n## Notes\nn\n## Answer 2\nlast one\n")}},
                             "setup-business"),
            "last one");
  EXPECT_FALSE(find_card_answer({{"other", card("answer: x\n")}}, "setup-business"));
  // The whole sentence has to match. Blank lines and spaces around it are ignored, but its opening
  // words alone are not enough.
  EXPECT_TRUE(answer_says_for_work("\n  For my work: this computer is for work.  \nmore"));
  EXPECT_FALSE(answer_says_for_work("For my work"));
}

class HelpListSetupTest : public test::TempEnvTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
};

TEST_F(HelpListSetupTest, TheHelpListComesFromTheFirstAnswerOnce) {
  // With no answer to work from, nothing is made, not even the folder.
  EXPECT_FALSE(ensure_help_list(vault()));
  EXPECT_FALSE(fs::exists(vault() / kFolder));
  write_file("vault/Registry/me/questions/setup-business.md", card("answer: \"Ticked on the first screen:\\n- Money\"\n"));
  write_file("vault/Registry/me/questions/notes.txt", "x");
  EXPECT_EQ(question_cards(vault()).size(), 1u);
  EXPECT_EQ(help_list_kind(vault()), ListKind::Personal);
  const auto made = ensure_help_list(vault());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->kind, ListKind::Personal);
  const std::string written = test::read_file(vault() / kFolder / "what-i-help-with.md");
  EXPECT_TRUE(written.starts_with("---\nrecord: what-i-help-with\nlist: personal\n")) << written;
  // An existing list is never rebuilt from the answer.
  write_file("vault/Registry/me/questions/setup-business.md",
             card("answer: \"For my work: this computer is for work.\"\n"));
  EXPECT_EQ(help_list_kind(vault()), ListKind::Business);
  EXPECT_EQ(ensure_help_list(vault())->kind, ListKind::Personal);

  write_file("vault/Notes/tendwell/workspace.md", "---\nshared: a, b\n---\n");
  // A workspace counts once it has a name; `shared` alone gives none. A name without `shared`
  // leaves the second value empty, and it outranks the business answer still on the card.
  EXPECT_FALSE(read_workspace(vault()));
  write_file("vault/Notes/tendwell/workspace.md", "---\nname: Studio\n---\n");
  EXPECT_EQ(read_workspace(vault()), (std::pair<std::string, std::string>{"Studio", ""}));
  EXPECT_EQ(help_list_kind(vault()), ListKind::Team);
}

TEST_F(HelpListSetupTest, WritesThroughATemporarySibling) {
  const fs::path note = vault() / "Notes/tendwell/setting-up.md";
  // A false result means no error. The note's folders do not exist beforehand, so the writer has
  // to make them.
  EXPECT_FALSE(write_via_tmp(note, "text"));
  EXPECT_EQ(test::read_file(note), "text");
  EXPECT_FALSE(fs::exists(vault() / "Notes/tendwell/setting-up.md.tmp"));
  EXPECT_TRUE(question_cards(root() / "nothing").empty());
}

}  // namespace
}  // namespace qm::help_list_setup
