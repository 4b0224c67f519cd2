/*
 * Checks how a shell command or a path is compared with a list of protected folders. Commands from
 * different shells are brought to one spelling, a folder counts only as a whole path part, and the
 * check answers with the folder that was touched or with nothing.
 */
#include "decisions/agent_hook_rules.hpp"

#include <gtest/gtest.h>

namespace qm::agent_hook_rules {
namespace {

TEST(AgentHookRules, NormalisesCommands) {
  // A single-letter switch such as /S becomes -s, while /usr/bin is left as a path. A drive turns
  // into /c only when a path follows, so a:b stays.
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"DIR /S /A:H C:\\Users\\Me", "dir -s -a:h /c/users/me"},
      {"type $env:USERPROFILE\\.ssh\\id", "type ~/.ssh/id"},
      {"cat ${HOME}/.aws", "cat ~/.aws"},
      {"ls /usr/bin", "ls /usr/bin"},
      {"echo a:b", "echo a:b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_command(c.in), c.out) << c.in;
}

TEST(AgentHookRules, MentionsAPathOfItsOwn) {
  EXPECT_TRUE(mentions_path("cat /h/.ssh/id", "/h/.ssh"));
  EXPECT_TRUE(mentions_path("cat '.ssh'", ".ssh"));
  EXPECT_FALSE(mentions_path("cat x.ssh", ".ssh"));
  EXPECT_FALSE(mentions_path("cat /h/.sshd", "/h/.ssh"));
  // The first find is only the start of a longer name, so the search must go on to the second.
  EXPECT_TRUE(mentions_path("cat /h/.sshd; cat /h/.ssh", "/h/.ssh"));
}

TEST(AgentHookRules, ChecksCommandsAgainstTheProtectedFolders) {
  // The answer keeps the folder's own capitals. Relative paths count from the working directory,
  // which matters by itself: a bare ls inside a protected folder is reported too.
  const std::vector<std::string> folders = {"/home/Me/.ssh", "/home/Me/vault/.git-crypt"};
  EXPECT_EQ(check_command("cat ~/.ssh/id_rsa", "/home/Me/vault", "/home/Me", folders), "/home/Me/.ssh");
  EXPECT_EQ(check_command("cat $HOME/.ssh", "/w", "/home/Me", folders), "/home/Me/.ssh");
  EXPECT_EQ(check_command("ls ./.git-crypt", "/home/Me/vault", "/home/Me", folders), "/home/Me/vault/.git-crypt");
  EXPECT_EQ(check_command("ls", "/home/Me/.ssh/keys", "/home/Me", folders), "/home/Me/.ssh");
  EXPECT_EQ(check_command("ls notes", "/home/Me/vault", "/home/Me", folders), std::nullopt);
  EXPECT_EQ(check_path("  ", "/w", "/home/Me", folders), std::nullopt);
  EXPECT_TRUE(mentions_round_permissions("cat .Quillmere/ROUND-PERMISSIONS.json"));
}

}  // namespace
}  // namespace qm::agent_hook_rules
