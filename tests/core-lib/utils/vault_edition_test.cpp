/*
 * Builds vaults with different hidden folders and checks which edition they belong to, which state
 * folder is used and when a legacy folder is renamed. Only directories count as markers, and a
 * fixed order decides when several exist.
 */
#include "utils/vault_edition.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace qm::vault_edition {
namespace {
namespace fs = std::filesystem;
using test::LogCapture;
using test::read_file;

class VaultEditionTest : public test::TempEnvTest {};

TEST_F(VaultEditionTest, EditionFollowsTheMarkerOrder) {
  auto vault = root() / "vault";
  fs::create_directories(vault);
  EXPECT_EQ(edition_of(vault), Edition::Quillmere);
  write_file("vault/.tallyhandai", "a file, not a marker folder");
  EXPECT_EQ(edition_of(vault), Edition::Quillmere);
  fs::create_directories(vault / ".salesmith");
  EXPECT_EQ(edition_of(vault), Edition::Salesmith);
  fs::create_directories(vault / ".scribewell");
  // The Salesmith marker is still there, so this shows precedence rather than a lone match.
  EXPECT_EQ(edition_of(vault), Edition::Scribewell);
}

TEST_F(VaultEditionTest, TheHiddenAppFolderIsOursFirstThenAnotherEditions) {
  const auto vault = root() / "vault";
  fs::create_directories(vault);
  EXPECT_EQ(app_state_dir(vault), vault / ".quillmere");  // need not exist
  write_file("vault/.coinwise", "a file, not a folder");
  EXPECT_EQ(app_state_dir(vault), vault / ".quillmere");
  fs::create_directories(vault / ".salesmith");
  fs::create_directories(vault / ".leadloom");
  // Both foreign folders exist and .leadloom was created last, so a fixed order picks it.
  EXPECT_EQ(app_state_dir(vault), vault / ".leadloom");
  fs::create_directories(vault / ".quillmere");
  EXPECT_EQ(app_state_dir(vault), vault / ".quillmere");
}

TEST_F(VaultEditionTest, LegacyHiddenFolderMoves) {
  auto vault = root() / "vault";
  fs::create_directories(vault / ".quillmere");
  write_file("vault/.quillmere/state.json", "{}");

  // This edition's own name is the legacy one: nothing ever moves.
  auto same = rename_legacy_config_dir(vault);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, std::nullopt);

  LogCapture logs("vault_edition");
  fs::create_directories(vault / ".scribewell");
  // When old and new folders both exist nothing is merged or overwritten: the call succeeds with
  // no new path, leaves the state file in place and logs one warning.
  auto both = rename_legacy_config_dir(vault, ".scribewell");
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, std::nullopt);
  EXPECT_TRUE(fs::exists(vault / ".quillmere/state.json"));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.lines()[0].starts_with("warning vault " + vault.string() + " has BOTH"));

  // The target does not exist yet, so the whole folder is renamed and its contents come along.
  auto moved = rename_legacy_config_dir(vault, ".tendwell");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, vault / ".tendwell");
  EXPECT_EQ(read_file(vault / ".tendwell/state.json"), "{}");
  EXPECT_FALSE(fs::exists(vault / ".quillmere"));

  auto nothing = rename_legacy_hidden_folder(vault, ".coinwise");
  // The move above took the legacy folder away, so a further call finds no source and reports that
  // as a success.
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->kind, HiddenFolderMove::NothingToDo);
  migrate_vault_config_dir("");  // no vault configured: nothing happens
}

}  // namespace
}  // namespace qm::vault_edition
