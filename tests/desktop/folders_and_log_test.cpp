/*
 * Checks the desktop's start-up rules against exact text: which vault the arguments name, which
 * folders count as vaults, where a session may start, how the log is written and rolled, and when
 * the first start is stamped. Tests that create files share a fixture that supplies root(), and
 * several read the application log back because the log line is part of what is promised. The
 * daemon calls here end at the path check or the port lookup, so no daemon has to be running.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "daemon_link/daemon_link.hpp"
#include "instance/single_instance.hpp"
#include "support/test_env.hpp"
#include "app/updates.hpp"

namespace qm {
namespace {

// The error text of an answer; "<no error>" when it has a value.
template <class T>
std::string error_text(const Result<T>& r) {
  // Tests for a value before asking for the error, so an answer that unexpectedly succeeds fails
  // the comparison with readable text.
  return r ? std::string("<no error>") : r.error().display();
}

namespace fs = std::filesystem;
using test::read_file;

TEST(VaultArgument, FirstVaultArgumentDecidesAndBlankMeansNone) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> value;
    // Kept apart from the value: "--vault" with a blank or absent value still counts as given,
    // though it names no vault.
    bool has_argument;
  };
  // The first vault argument wins, so A is taken and B ignored. Both spellings work, spaces inside
  // and around a non-blank value are kept, and look-alikes such as "--vaults" or "-vault" do not
  // match.
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{"--vault", "/v/Work"}, "/v/Work", true},
      {{"--vault=/v/Work"}, "/v/Work", true},
      {{"--vault=A", "--vault=B"}, "A", true},
      {{"--vault", "  "}, std::nullopt, true},
      {{"--vault"}, std::nullopt, true},
      {{"--vault= /v/ spaced "}, " /v/ spaced ", true},
      {{"--vaults=/x", "-vault", "/y"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_folders::vault_argument_value(c.args), c.value) << testing::PrintToString(c.args);
    EXPECT_EQ(app_folders::has_vault_argument(c.args), c.has_argument) << testing::PrintToString(c.args);
  }
}

// Used by the tests that create files; those that leave the disk as it was are plain TESTs.
class DesktopFolders : public test::TempEnvTest {};

TEST_F(DesktopFolders, AVaultHoldsAQuillmereOrRegistryFolderNotAFile) {
  const fs::path files = root() / "files";
  // The name alone is not enough: a plain file called Registry must not make its folder a vault.
  write_file("files/Registry", "not a folder");
  EXPECT_FALSE(app_folders::is_vault_folder(files));
  fs::create_directories(root() / "hidden" / ".quillmere");
  EXPECT_TRUE(app_folders::is_vault_folder(root() / "hidden"));
  fs::create_directories(root() / "registry" / "Registry");
  EXPECT_TRUE(app_folders::is_vault_folder(root() / "registry"));
}

TEST_F(DesktopFolders, ThePortFileIsTheDaemonsPerVaultOne) {
  const fs::path vault = root() / "My Vault";
  const fs::path port_file = app_folders::port_file_path(vault);
  EXPECT_EQ(port_file.filename(), "daemon.port");
  // Searches for the vault's name within the folder name instead of comparing the whole, so the
  // test does not fix what else the folder name holds.
  EXPECT_NE(port_file.parent_path().filename().string().find("My Vault"), std::string::npos);
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  // A trailing line break and a plus sign are accepted, while a minus sign or a space between
  // digits is not. 65536 is one more than a 16-bit port can hold and must be refused, not wrapped
  // to 0.
  for (const Case& c : std::vector<Case>{{"21436\r\n", 21436}, {"+21436", 21436}, {"-21436", std::nullopt},
                                         {"65536", std::nullopt}, {"", std::nullopt}, {"214 36", std::nullopt}}) {
    fs::create_directories(port_file.parent_path());
    // write_file is given a path relative to root(), so the absolute port file path is converted
    // first. Each pass replaces the text of the pass before.
    test::TempEnvTest::write_file(fs::relative(port_file, root()), c.text);
    EXPECT_EQ(app_folders::daemon_port(vault), c.port) << c.text;
  }
  // The loop's last case left "214 36" in the file, so a port that cannot be read gives the same
  // error as a missing file.
  EXPECT_EQ(error_text(daemon_link::daemon_get(vault, "/status")), std::string("no daemon port file"));
}

TEST(SessionFolder, TheHomeFolderAndABlankFolderAreRefused) {
  EXPECT_EQ(app_folders::resolve_session_folder("/c/v/agent-cwd", "/home/me"), std::filesystem::path("/c/v/agent-cwd"));
  // The home folder is recognised despite other letter case, outer spaces and a closing slash, yet
  // the message quotes the folder exactly as it was given.
  EXPECT_EQ(app_folders::resolve_session_folder(" /HOME/me/ ", "/home/me").error().display(),
            "Refusing to start a session in  /HOME/me/ : that is the home folder, not a folder of ours. Nothing was "
            "spawned.");
  // Backslashes count as slashes in the comparison, so this is /home/me again.
  EXPECT_TRUE(app_folders::resolve_session_folder("\\home\\me\\", "/home/me").error().display().starts_with("Refusing"));
  EXPECT_TRUE(app_folders::resolve_session_folder("  ", "/home/me").error().display().starts_with("No folder resolved"));
}

TEST(DesktopLog, LinesCarryTimeTopicAndTheVaultsFolderName) {
  EXPECT_EQ(app_log::format_line("2026-11-21T14:03:05Z", "launch", std::nullopt, "carries on"),
            "2026-11-21T14:03:05Z [launch] carries on\n");
  EXPECT_EQ(app_log::format_line("2026-11-21T14:03:05Z", "floor", std::string("/v/Work"), "m"),
            "2026-11-21T14:03:05Z [floor @ Work] m\n");
  // A closing slash must not lose the name: the standard path type gives an empty file name for
  // "/v/Work/".
  EXPECT_EQ(app_log::format_line("2026-11-21T14:03:05Z", "floor", std::string("/v/Work/"), "m"),
            "2026-11-21T14:03:05Z [floor @ Work] m\n");
  const std::string stamp = app_log::utc_timestamp();
  // The form 2026-11-21T14:03:05Z has 20 characters with the T at index 10. The check is an ASSERT
  // because the next lines index into the text.
  ASSERT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
}

TEST_F(DesktopFolders, TheFirstLogLineStartsTheFileWithAByteOrderMarkOnce) {
  app_log::log_line("launch", "one");
  app_log::log_line("launch", "two");
  const std::string text = read_file(app_log::app_log_path());
  ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
  // The search starts at 3, just past the three bytes of the first mark, so it finds a second one
  // if the second log call wrote it.
  EXPECT_EQ(text.find("\xEF\xBB\xBF", 3), std::string::npos);
  EXPECT_NE(text.find("[launch] one\n"), std::string::npos);
  EXPECT_NE(text.find("[launch] two\n"), std::string::npos);
}

TEST_F(DesktopFolders, StartUpMovesIntoTheAgentWorkingFolderAndSaysWhereItStayedWhenItCannot) {
  // The working folder belongs to the whole process, so it is remembered here and put back on the
  // last line. The checks in between are EXPECTs, which let the test run on to that line after a
  // failure.
  const fs::path launched = fs::current_path();
  const fs::path vault = root() / "v";
  app_folders::enter_working_folder(vault);
  const fs::path agent_cwd = app_folders::vault_cache_dir(vault) / "agent-cwd";
  EXPECT_EQ(fs::current_path(), agent_cwd);
  EXPECT_NE(read_file(app_log::app_log_path()).find("[floor] working directory set to " + agent_cwd.string() + "\n"),
            std::string::npos);

  // A file where the vault's cache folder belongs: there is no folder to enter.
  const fs::path blocked = root() / "w";
  // With a file in this place, agent-cwd cannot be created beneath it, which is where "Not a
  // directory" in the log line comes from.
  write_file(app_folders::vault_cache_dir(blocked), "not a folder");
  app_folders::enter_working_folder(blocked);
  // Still the first vault's folder: a failed move changes nothing but the log.
  EXPECT_EQ(fs::current_path(), agent_cwd);
  EXPECT_NE(read_file(app_log::app_log_path())
                .find(fmt::format("[floor] could not move to {} (Not a directory) — still in {}\n",
                                  (app_folders::vault_cache_dir(blocked) / "agent-cwd").string(), agent_cwd.string())),
            std::string::npos);
  fs::current_path(launched);
}

TEST_F(DesktopFolders, ALogIsRolledOnlyWhenLargerThan32MiB) {
  const fs::path log = root() / "logs" / "daemon.log";
  fs::create_directories(log.parent_path());
  write_file("logs/daemon.log", "");
  // Growing the file by resizing sets its length without the test having to write 32 MiB of text.
  // Exactly kRollSize must stay; one byte more, below, is renamed to .old.
  fs::resize_file(log, app_log::kRollSize);
  app_log::roll_if_large(log);
  EXPECT_TRUE(fs::exists(log));
  EXPECT_FALSE(fs::exists(root() / "logs" / "daemon.log.old"));
  fs::resize_file(log, app_log::kRollSize + 1);
  app_log::roll_if_large(log);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(fs::file_size(root() / "logs" / "daemon.log.old"), app_log::kRollSize + 1);
  // 33554433 is 32 x 1024 x 1024 + 1, the size just set.
  EXPECT_NE(read_file(app_log::app_log_path()).find("[log] rolled 33554433 bytes to daemon.log.old"),
            std::string::npos);
}

// The slash is checked before the port is looked up: this vault has no port file, yet "status" is
// answered with the slash error. A correct path gets as far as the lookup and fails there.
TEST(DaemonLink, APostPathNeedsItsLeadingSlashAndLongRoutesWaitLonger) {
  const fs::path nowhere = "/nonexistent-vault";
  EXPECT_EQ(daemon_link::daemon_post(nowhere, "status", nullptr).error().display(),
            "daemon path \"status\" has no leading slash; it would splice into the port");
  EXPECT_EQ(daemon_link::daemon_post(nowhere, "", nullptr).error().display(),
            "daemon path \"\" has no leading slash; it would splice into the port");
  EXPECT_EQ(daemon_link::daemon_post(nowhere, "/status", nullptr).error().display(), "no daemon port file");
  EXPECT_EQ(daemon_link::post_limit("/dreamer/sessions/start"), std::chrono::seconds(120));
  EXPECT_EQ(daemon_link::post_limit("/skill-seeds/shape"), std::chrono::seconds(120));
  // The longer limit goes by the whole path, so a query after it, or just its first part, gets the
  // ordinary 30 seconds.
  EXPECT_EQ(daemon_link::post_limit("/dreamer/sessions/start?x=1"), std::chrono::seconds(30));
  EXPECT_EQ(daemon_link::post_limit("/dreamer/sessions"), std::chrono::seconds(30));
}

TEST_F(DesktopFolders, TheFirstStartStampsWhenItWasFirstSeenAndLaterStartsLeaveIt) {
  const fs::path stamp = updates::first_seen_path();
  EXPECT_EQ(stamp.filename(), "first_seen");
  EXPECT_EQ(stamp.parent_path().filename(), "first-run-sent");
  updates::stamp_first_seen(1766000000);
  EXPECT_EQ(read_file(stamp), "1766000000");
  updates::stamp_first_seen(1766000999);
  EXPECT_EQ(read_file(stamp), "1766000000");
  // An existing stamp is never replaced, so it has to go before the negative time can be tried.
  fs::remove(stamp);
  updates::stamp_first_seen(-5);
  EXPECT_EQ(read_file(stamp), "0") << "a clock before 1970 stamps 0";
}

TEST(DesktopLog, TheBuildLineNamesEightDigitsOfTheCommitAndTheWorkTree) {
  // The ten-digit commit is cut to eight, while "unknown", with seven letters, stays whole.
  EXPECT_EQ(single_instance::build_marker("0123456789", "wt-tray"), "[tallyhand-windows-build 01234567 wt-tray]");
  EXPECT_EQ(single_instance::build_marker("unknown", "main"), "[tallyhand-windows-build unknown main]");
}

}  // namespace
}  // namespace qm
