/*
 * Runs commands through shell_command in the test's folder and checks output, status and the shell
 * picked per platform. A command's own failure is a normal result with a code, while a folder that
 * does not exist is an error.
 */
#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/shell_command.hpp"

namespace qm {
namespace {

class ShellCommandTest : public test::TempEnvTest {};

TEST_F(ShellCommandTest, RunsInTheFolderAndReturnsOutputAndStatus) {
  auto r = shell_command::run_shell_command("pwd; echo oops >&2; exit 3", root());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->stdout_text, root().string() + "\n");
  EXPECT_EQ(r->stderr_text, "oops\n");
  EXPECT_EQ(r->status.code, 3);

  // Standard input is closed to the child: a read ends at once.
  auto in = shell_command::run_shell_command("cat; echo done", root());
  ASSERT_TRUE(in);
  EXPECT_EQ(in->stdout_text, "done\n");

  auto missing = shell_command::run_shell_command("true", root() / "no-such-folder");
  EXPECT_FALSE(missing);
}

TEST(ShellInvocationTest, ChoosesTheShellPerPlatform) {
  // The platform is a parameter, so both forms are checked on one host without starting a shell.
  // The command stays one argument, quotes included.
  auto win = shell_command::shell_invocation("Get-Date", Platform::Windows);
  EXPECT_EQ(win.program, "powershell.exe");
  EXPECT_EQ(win.args, (std::vector<std::string>{"-NoProfile", "-Command", "Get-Date"}));
  auto posix = shell_command::shell_invocation("ls 'a b'", Platform::Linux);
  EXPECT_EQ(posix.program, "/bin/bash");
  EXPECT_EQ(posix.args, (std::vector<std::string>{"-lc", "ls 'a b'"}));
}

}  // namespace
}  // namespace qm
