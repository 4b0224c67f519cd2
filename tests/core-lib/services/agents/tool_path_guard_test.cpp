// The tools' path guard: the vault and the app's folders are open, the
// person's private folders closed, links followed before the test, and
// neither "/" nor the home folder ever becomes an allowed root.

#include "services/agents/tool_path_guard.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm::tool_path_guard {
namespace {
namespace fs = std::filesystem;

// The fixture saves a configuration that mixes sources that may become allowed roots with ones
// that never may. Each test then asks the guard about single paths through check().
class ToolPathGuardTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault = root() / "vault";
    fs::create_directories(vault / "Notes");
    fs::create_directories(home() / ".ssh");
    fs::create_directories(home() / "Documents");
    fs::create_directories(root() / "elsewhere");
    AppConfig config;
    config.quillmere_path = vault.string();
    DeviceSource device;
    device.id = "disk";
    // Of these mounts only root()/disk may open anything. "/", the home folder and Documents are
    // listed as if a device were mounted there, to show that being configured is not enough to
    // make them roots.
    for (const std::string& mount : std::vector<std::string>{"/", home().string(), (home() / "Documents").string(), (root() / "disk").string()})
      device.partitions.push_back(Partition{"p", mount, std::nullopt});
    config.device_sources.push_back(device);
    // A photo folder the person chose opens their Pictures, and only it.
    config.media_folders = std::vector<std::string>{(home() / "Pictures").string(), home().string()};
    ASSERT_TRUE(config_service::save_config(config));
  }

  // Turns the guard's answer into a string, either "allowed" or the refusal text, so a mismatch
  // prints the reason.
  std::string check(const fs::path& path) {
    auto checked = check_tool_path(path.string());
    return checked ? "allowed" : checked.error().display();
  }

  fs::path vault;
};

TEST_F(ToolPathGuardTest, PrivateFoldersLinksAndRoots) {
  // A link inside the vault that points at a private folder. The guard must judge where a path
  // leads, not where it is written.
  fs::create_directory_symlink(home() / ".ssh", vault / "keys");
  const std::string ssh = (home() / ".ssh").string();
  const auto scope = tool_path_scope();
  // The saved configuration names all three of these as sources, so their absence has to come from
  // the scope's own filtering.
  for (const auto& root : scope.allowed_roots) {
    EXPECT_NE(root, "/");
    EXPECT_NE(root, home().string());
    EXPECT_NE(root, (home() / "Documents").string());
  }
  const std::string private_text =
      "is one of the person's private folders (Documents, Desktop, Downloads, iCloud Drive, Photos, Mail, Messages and the like). The app does not look there unless the person set it up as a source. Ask them to add it as a source if they want it read.";
  EXPECT_EQ(check(vault / "Notes" / "a.md"), "allowed");
  // The fixture never creates this folder, so a configured source is allowed without having to
  // exist.
  EXPECT_EQ(check(root() / "disk" / "x"), "allowed");
  EXPECT_EQ(check(home() / "Pictures" / "a.jpg"), "allowed");
  EXPECT_EQ(check(root() / "elsewhere"), "allowed");  // attended: outside the vault, not private
  // The refusal repeats the path as the caller gave it, not the place the link leads to.
  EXPECT_EQ(check(vault / "keys" / "id_rsa"), fmt::format("Refused: `{}` {}", (vault / "keys" / "id_rsa").string(), private_text));
  EXPECT_EQ(check(home() / ".ssh"), fmt::format("Refused: `{}` {}", ssh, private_text));
  // The path starts inside the vault but climbs out through "..", so comparing its beginning with
  // the vault's path would let it through.
  EXPECT_EQ(check(vault / ".." / "home" / "Documents" / "tax.pdf"),
            fmt::format("Refused: `{}` {}", (vault / ".." / "home" / "Documents" / "tax.pdf").string(), private_text));
  // Home is refused with its own text: it is not private itself, but it holds the private folders,
  // and so does "/".
  EXPECT_EQ(check(home()),
            fmt::format("Refused: `{}` contains the person's private folders (Documents, Desktop, Downloads and the like), and walking it would open them. Name a more specific folder that is not one of those.",
                        home().string()));
  EXPECT_EQ(check("/"), "Refused: `/` contains the person's private folders (Documents, Desktop, Downloads and the like), and walking it would open them. Name a more specific folder that is not one of those.");
  // A relative path is turned down for being relative, even though its name would fit inside the
  // vault.
  EXPECT_EQ(check("notes/today.md"),
            "Refused: `notes/today.md` is not an absolute path. Give the full path, inside the vault.");
  EXPECT_EQ(check(home() / ".local" / "share" / "keyrings"),
            fmt::format("Refused: `{}` {}", (home() / ".local" / "share" / "keyrings").string(), private_text));
}

// With QM_UNATTENDED_SESSION set to 1 the rule turns round: a path must lie under an allowed root,
// where an attended session only has to keep clear of private places. So "elsewhere", allowed in
// the test above, is refused here, while the configured disk stays open.
TEST_F(ToolPathGuardTest, UnattendedSessionsSeeOnlyTheVaultAndTheAppsFolders) {
  test::ScopedEnv unattended("QM_UNATTENDED_SESSION", "1");
  EXPECT_EQ(check(vault / "Notes"), "allowed");
  EXPECT_EQ(check(root() / "disk"), "allowed");
  EXPECT_EQ(check(root() / "elsewhere"),
            fmt::format("Refused: `{}` is outside the vault, and this session runs with nobody watching, so it may only look at the vault, the app's own log and support folders, and the sources the person set up. Touching other folders can make the computer ask the person for permission over something they did not start. Carry on without it, and say in your report what you could not check.",
                        (root() / "elsewhere").string()));
  std::error_code ec;
  // If the temp folder cannot be found, the error overload returns an empty path and `temp`
  // becomes the relative "qm-guard-other", which the guard also refuses.
  const fs::path temp = fs::temp_directory_path(ec) / "qm-guard-other";
  // Only "not allowed" is checked, since the temp path differs between machines.
  EXPECT_NE(check(temp), "allowed");
}

}  // namespace
}  // namespace qm::tool_path_guard
