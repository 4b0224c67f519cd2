// The per-vault cache folder and what it holds, and the current identity's
// folders: they depend on the configuration on disk.
#include <filesystem>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/system.hpp"
#include "utils/vault_paths.hpp"

namespace qm::vault_paths {
namespace {
namespace fs = std::filesystem;
using test::LogCapture;
using test::read_file;
using test::ScopedEnv;

// The configuration is cached in memory, so the cache is dropped around each test to keep one
// test's settings out of the next.
class VaultPathsTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    // The base class prepares the temporary environment first, so the next read of the
    // configuration happens inside it.
    TempEnvTest::SetUp();
    config_service::invalidate_cache();
  }
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  // The extra text is pasted in before the closing brace, so it must be empty or begin with a
  // comma.
  void write_config(const std::string& extra, const std::string& assets = "[]") {
    write_file(config_dir() / "config.json",
               R"({"onboarding_complete": true, "onboarding_step": 0, "selected_assets": )" +
                   assets +
                   R"(, "photos_permission_granted": false, "full_disk_access_granted": false)" +
                   extra + "}");
    // Without this, a later lookup could still answer from the configuration read before the
    // write.
    config_service::invalidate_cache();
  }
  fs::path cache() const { return root() / "xdg-cache" / "quillmere"; }
};

TEST_F(VaultPathsTest, UnconfiguredVaultUsesTheCacheFolderItself) {
  // With neither a vault nor a config folder named there is nothing to key on, so no "vaults"
  // level is added.
  ScopedEnv no_cfg("QM_CONFIG_DIR", std::nullopt);
  EXPECT_EQ(vault_cache_dir(), cache());
  EXPECT_TRUE(fs::is_directory(cache()));
  EXPECT_EQ(agent_cwd(), cache() / "agent-cwd");
  EXPECT_TRUE(fs::is_directory(cache() / "agent-cwd"));
}

TEST_F(VaultPathsTest, UnconfiguredVaultWithConfigDirIsKeyedOnIt) {
  // A sink is attached to the module's logger just for this call and removed before the checks, so
  // that later tests do not write to it. The pattern keeps the bare message.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_pattern("%v");
  log::get("vault_paths")->sinks().push_back(sink);
  auto dir = vault_cache_dir();
  std::erase(log::get("vault_paths")->sinks(), sink);
  EXPECT_EQ(dir, cache() / "vaults" / vault_key(config_dir().string()));
  EXPECT_TRUE(fs::is_directory(dir));
  auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  // The formatted line ends in a line break, which is cut off here. The run of spaces belongs to
  // the expected message and must match exactly.
  EXPECT_EQ(lines[0].substr(0, lines[0].find_last_not_of("\r\n") + 1),
            "vault root unresolved for QM_CONFIG_DIR=" + config_dir().string() +
                "; keying the cache                  on the config directory rather than "
                "sharing the primary's");
}

TEST_F(VaultPathsTest, ConfiguredVaultIsKeyedOnItsRootAndFollowsChanges) {
  write_config(R"(, "quillmere_path": "/data/Archive/Vault")");
  // Each slash of the root becomes an underscore, so "/data/Archive/Vault" gives
  // "_data_Archive_Vault".
  EXPECT_EQ(vault_cache_dir(), cache() / "vaults" / "_data_Archive_Vault");
  // The folders it makes are the owner's alone: the index lives there.
  for (const fs::path& made :
       {cache(), cache() / "vaults", cache() / "vaults/_data_Archive_Vault"}) {
    SCOPED_TRACE(made.string());
    // The mask leaves only the nine permission bits, so a set-group-id bit inherited from a parent
    // folder does not matter.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
  EXPECT_EQ(vault_cache_dir_for(cache(), "/data/Archive/Vault"),
            cache() / "vaults" / "_data_Archive_Vault");

  // The registry folder's parent is the root, also when it is overridden.
  write_config(R"(, "quillmere_path": "/data/Vault", "registry_path_override": "/mnt/Reg")");
  // The override "/mnt/Reg" has the parent "/mnt", which gives "_mnt"; the configured
  // "/data/Vault" plays no part.
  EXPECT_EQ(vault_cache_dir(), cache() / "vaults" / "_mnt");

  // A config.json that stops parsing keeps the folder where it was.
  write_file(config_dir() / "config.json", "{ not json");
  // The broken text was written without invalidate_cache(). A fallback to the unconfigured key
  // here would send the index to another folder.
  EXPECT_EQ(vault_cache_dir(), cache() / "vaults" / "_mnt");
}

TEST_F(VaultPathsTest, CurrentIdentityFoldersComeFromTheConfiguration) {
  auto reg = root() / "vault" / "Registry";
  // The fragment is reused below without the identities, so the two configurations differ only in
  // that.
  const std::string vault = R"(, "quillmere_path": ")" + (root() / "vault").string() + "\"";
  write_config(vault + R"(, "identities": [{"id": "me", "display_name": "Me", "created_at": ""}])"
                       R"(, "active_identity_id": "me")");
  // The folder is made of the identity's id, the word "local" and this host's name, relative to
  // the registry.
  EXPECT_EQ(get_current_identity_folder(), "me/local/" + system::host_name());
  fs::create_directories(reg / "me/local" / system::host_name() / "voice");
  // Only the voice folder has been created, so it is the one listed, and the photo list stays
  // empty.
  EXPECT_EQ(voice_dirs_for_processing(reg),
            (std::vector<fs::path>{reg / "me/local" / system::host_name() / "voice"}));
  EXPECT_TRUE(photo_dirs_for_processing(reg).empty());

  write_config(vault);  // no active identity
  // Having no active identity is an empty answer, and the folder lists follow it even though the
  // voice folder still exists on disk.
  EXPECT_EQ(get_current_identity_folder(), std::nullopt);
  EXPECT_TRUE(voice_dirs_for_processing(reg).empty());
}

TEST(VaultKeyTest, FollowsTheKeyRules) {
  struct Case {
    const char* path;
    KeyRule rule;
    const char* key;
  };
  // Trailing separators go first, then each one left becomes an underscore. Under the Windows rule
  // colon, slash and backslash all count, so the drive in "D:\Archive\Vault" yields two
  // underscores; under the Posix rule backslash and colon are kept. A path of slashes alone leaves
  // an empty key.
  const Case cases[] = {
      {R"(D:\Archive\Vault)", KeyRule::Windows, "D__Archive_Vault"},
      {R"(C:\)", KeyRule::Windows, "C_"},
      {"/Users/me/Vault/", KeyRule::Windows, "_Users_me_Vault"},
      {R"(D:\Archive\My Vault\)", KeyRule::Windows, "D__Archive_My Vault"},
      {R"(d:\vault)", KeyRule::Windows, "d__vault"},
      {R"(D:\Test\cfg)", KeyRule::Windows, "D__Test_cfg"},
      {"E:\\", KeyRule::Windows, "E_"},
      {"///", KeyRule::Windows, ""},
      {R"(a\b:c/)", KeyRule::Posix, R"(a\b:c)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vault_key(c.path, c.rule), c.key);
  }
}

TEST_F(VaultPathsTest, LegacyIndexMovesIntoTheKeyedFolder) {
  auto cache = root() / "cache";
  auto keyed = cache / "vaults" / "_v";
  write_file("cache/registry_index.sqlite", "main");
  write_file("cache/registry_index.sqlite-wal", "wal");
  {
    // With a config folder named, the shared index is left where it is and the keyed folder is not
    // even created.
    test::ScopedEnv cfg("QM_CONFIG_DIR", "/somewhere");
    migrate_legacy_index(cache, keyed);
    EXPECT_FALSE(fs::exists(keyed));
  }
  test::ScopedEnv cfg("QM_CONFIG_DIR", std::nullopt);
  LogCapture logs("vault_paths");
  migrate_legacy_index(cache, keyed);
  EXPECT_EQ(read_file(keyed / "registry_index.sqlite"), "main");
  // The write-ahead log has to travel with its database, since it may hold changes not yet copied
  // into the main file.
  EXPECT_EQ(read_file(keyed / "registry_index.sqlite-wal"), "wal");
  EXPECT_FALSE(fs::exists(cache / "registry_index.sqlite"));
  auto lines = logs.lines();
  // Two files moved and two lines logged, the main index first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "info Migrated " + (cache / "registry_index.sqlite").string() + " -> " +
                          (keyed / "registry_index.sqlite").string());

  // A keyed index already in place wins: nothing moves.
  write_file("cache/registry_index.sqlite", "older");
  // The keyed folder already holds an index from the first move, so the older one must not
  // overwrite it.
  migrate_legacy_index(cache, keyed);
  EXPECT_EQ(read_file(cache / "registry_index.sqlite"), "older");
  EXPECT_EQ(read_file(keyed / "registry_index.sqlite"), "main");
}

}  // namespace
}  // namespace qm::vault_paths
