/*
 * Checks how a vault path becomes a window key and how a saved list of paths becomes the vaults to
 * reopen. Different spellings of one path must give one key, whichever slashes, letter case or dot
 * segments they use. The restore cases build real folders and links in a temporary directory,
 * because a path is kept only if the disk shows a vault there.
 */
#include "decisions/vault_window_key.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::vault_window_key {
namespace {

namespace fs = std::filesystem;

struct KeyCase {
  std::string_view path;
  std::string_view key;
};

class WindowKey : public testing::TestWithParam<KeyCase> {};

TEST_P(WindowKey, SameVaultSameKey) { EXPECT_EQ(key_for_vault(fs::path(std::string(GetParam().path))), GetParam().key); }

// The path is tidied first, then lower-cased, and each character other than a letter or digit
// becomes one underscore: C:/ gives c__. The Å counts as one character though it takes two bytes.
// Dot-dot cannot climb above a root, but at the start of a relative path it stays, so ../Vault
// gives three underscores. An empty path stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowKey,
    testing::Values(KeyCase{"C:/Users/Ana/Vault", "c__users_ana_vault"}, KeyCase{"c:/users/ana/vault/", "c__users_ana_vault"},
                    KeyCase{"C:/Users/Ana/./Old/../Vault", "c__users_ana_vault"},
                    KeyCase{"C:\\Users\\Ana\\Vault", "c__users_ana_vault"},
                    KeyCase{"//server/share/Vault", "__server_share_vault"},
                    KeyCase{"\\\\server\\share\\Vault", "__server_share_vault"}, KeyCase{"C:/../../Vault", "c__vault"},
                    KeyCase{"../Vault", "___vault"}, KeyCase{"", ""}, KeyCase{"/", "_"}, KeyCase{".", "_"},
                    KeyCase{"Vault-\u00c5sa", "vault__sa"}, KeyCase{" /home/ana//Vault/ ", "_home_ana_vault"},
                    KeyCase{"/../x", "_x"}));

TEST(WindowKey, RestoreListPath) {
  EXPECT_EQ(restore_list_path(fs::path("/c")), fs::path("/c/windows/restore.list"));
  // With no base folder there is no list path either.
  EXPECT_FALSE(restore_list_path(std::nullopt));
}

TEST(WindowKey, RestoresEachExistingVaultOnce) {
  const test::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "a/.quillmere");
  // Either folder marks a vault: .quillmere here, Registry in the next one.
  fs::create_directories(root / "b/Registry");
  fs::create_directories(root / "plain");
  fs::create_directories(root / "linked-target");
  fs::create_directories(root / "c");
  // A marker that is itself a link does not count, so c is missing from the result.
  fs::create_directory_symlink(root / "linked-target", root / "c/.quillmere");
  std::ofstream(root / "file.txt") << "x";
  fs::create_directory_symlink(root / "a", root / "link-to-a");
  const std::string a = (root / "a").string();
  // The list mixes CRLF, a blank line, padding and a second spelling of a, followed by entries
  // that must add nothing: a plain folder, a missing one, a file and two cases with links.
  const std::string list = a + "\r\n\n  " + (root / "b").string() + "  \n" + root.string() + "/./a/\n" +
                           (root / "plain").string() + "\n" + (root / "missing").string() + "\n" +
                           (root / "file.txt").string() + "\n" + (root / "link-to-a").string() + "\n" +
                           (root / "c").string() + "\n";
  // Order follows the list, and a keeps the spelling of its first entry.
  EXPECT_EQ(restore_candidates(list), (std::vector<std::string>{a, (root / "b").string()}));
}

}  // namespace
}  // namespace qm::vault_window_key
