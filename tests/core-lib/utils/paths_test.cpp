/*
 * Checks where the program keeps its files and how it names and finds them. The folder layouts are
 * computed from plain arguments, so each platform's result can be tested on one machine, while the
 * environment tests run in a temporary root with their own variables. Vault keys and host slugs
 * are pure text rules checked by table. The migration tests build on the state left by their
 * earlier steps, so the order of the calls within them matters.
 */
#include "utils/paths.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace qm::paths {
namespace {
namespace fs = std::filesystem;
using test::LogCapture;
using test::read_file;

// Windows puts the cache and logs under the product name but the data under
// app.quillmere.Quillmere; macOS uses that longer name for all three, and Linux a lower-case
// quillmere.
TEST(PlatformFoldersTest, FollowThePlatformLayouts) {
  struct Case {
    Platform platform;
    fs::path home;
    // Base folder that replaces the one under home on Linux: /xdg gives /xdg/quillmere. Empty
    // falls back to home. The same value is passed to all three functions, though each would have
    // its own variable in real use.
    fs::path xdg;
    fs::path cache, logs, data;
  };
  const Case cases[] = {
      {Platform::Windows,
       "C:/Users/me",
       {},
       "C:/Users/me/AppData/Local/Quillmere/Cache",
       "C:/Users/me/AppData/Local/Quillmere/Logs",
       "C:/Users/me/AppData/Local/app.quillmere.Quillmere"},
      {Platform::MacOs,
       "/Users/me",
       {},
       "/Users/me/Library/Caches/app.quillmere.Quillmere",
       "/Users/me/Library/Logs/app.quillmere.Quillmere",
       "/Users/me/Library/Application Support/app.quillmere.Quillmere"},
      {Platform::Linux,
       "/home/me",
       {},
       "/home/me/.cache/quillmere",
       "/home/me/.local/state/quillmere/Logs",
       "/home/me/.local/share/quillmere"},
      {Platform::Linux, "/home/me", "/xdg", "/xdg/quillmere", "/xdg/quillmere/Logs",
       "/xdg/quillmere"},
      // No home folder: the folders come out relative to the working directory.
      {Platform::Windows,
       {},
       {},
       "AppData/Local/Quillmere/Cache",
       "AppData/Local/Quillmere/Logs",
       "AppData/Local/app.quillmere.Quillmere"},
  };
  for (const auto& c : cases) {
    auto id = std::string(kDefaultBundleId);
    EXPECT_EQ(platform_cache_dir(c.home, id, "Quillmere", c.platform, c.xdg), c.cache);
    EXPECT_EQ(platform_logs_dir(c.home, id, "Quillmere", c.platform, c.xdg), c.logs);
    EXPECT_EQ(platform_data_dir(c.home, id, "Quillmere", c.platform, c.xdg), c.data);
  }
}

class PathsEnvTest : public test::TempEnvTest {};

TEST_F(PathsEnvTest, LinuxFoldersComeFromTheXdgVariables) {
  EXPECT_EQ(app_cache_dir(), root() / "xdg-cache" / "quillmere");
  EXPECT_EQ(app_logs_dir(), root() / "xdg-state" / "quillmere" / "Logs");
  EXPECT_EQ(app_data_dir(), root() / "xdg-data" / "quillmere");
  // A relative XDG path is ignored, so the cache falls back to .cache under home.
  test::ScopedEnv relative("XDG_CACHE_HOME", "relative/cache");
  EXPECT_EQ(app_cache_dir(), home() / ".cache" / "quillmere");
  EXPECT_EQ(home_dir(), home().string());
}

TEST(IsWithinTest, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
  };
  for (const Case& c : {Case{"/v/Media/a.jpg", "/v/Media", true},
                        Case{"/v/Media", "/v/Media", true},
                        Case{"/v/Media/a.jpg", "/v/Media/", true},
                        Case{"/v/Media", "/v/Media/", true},
                        Case{"/v/Media2/a.jpg", "/v/Media", false},
                        Case{"/v", "/v/Media", false},
                        Case{"/etc/passwd", "/", true},
                        Case{"/v/Other/a.jpg", "/v/Media", false}})
    EXPECT_EQ(is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

TEST(VaultKeyTest, FollowsTheKeyRules) {
  struct Case {
    const char* path;
    KeyRule rule;
    const char* key;
  };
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
  for (const auto& c : cases)
    EXPECT_EQ(vault_key(c.path, c.rule), c.key) << c.path;
}

// One ".local" ending is cut, in lower case only: "a.local.local" gives "a-local", while
// "WORK.LOCAL" keeps its ending as "work-local". Accents are dropped, other characters become
// dashes, and a name with nothing left becomes "unknown-mac".
TEST(HostNameTest, NormalisesLikeTheTable) {
  struct Case {
    const char* raw;
    const char* slug;
  };
  const Case cases[] = {
      {"Studio-PC", "studio-pc"},   {"Studio's Laptop.local", "studio-s-laptop"},
      {"WORK.LOCAL", "work-local"}, {"\xC3\x85SA-PC", "sa-pc"},
      {"--", "unknown-mac"},        {"", "unknown-mac"},
      {"a.local.local", "a-local"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_name_from_raw(c.raw), c.slug) << c.raw;
  EXPECT_FALSE(host_name().empty());
  // The host name is already a slug, so slugging it again must change nothing.
  EXPECT_EQ(host_name(), host_slug(host_name()));
}

// Markers are added from weakest to strongest and earlier ones stay in place, so each step shows
// the new one winning. A vault without a marker folder is Quillmere.
TEST_F(PathsEnvTest, EditionFollowsTheMarkerOrder) {
  auto vault = root() / "vault";
  fs::create_directories(vault);
  EXPECT_EQ(vault_edition(vault), Edition::Quillmere);
  write_file("vault/.tallyhandai", "a file, not a marker folder");
  EXPECT_EQ(vault_edition(vault), Edition::Quillmere);
  fs::create_directories(vault / ".salesmith");
  EXPECT_EQ(vault_edition(vault), Edition::Salesmith);
  fs::create_directories(vault / ".scribewell");
  EXPECT_EQ(vault_edition(vault), Edition::Scribewell);
}

TEST_F(PathsEnvTest, FindsProgramFilesInOrder) {
  auto dir = root() / "bin";
  write_file("bin/tmux.exe", "");
  write_file("bin/psmux.exe", "");
  // A request for tmux prefers psmux.exe even though tmux.exe is there as well.
  EXPECT_EQ(find_executable_in_dir(dir, "tmux"), (dir / "psmux.exe").string());

  fs::create_directories(dir / "ffmpeg.exe");  // a folder does not count
  write_file("bin/ffmpeg", "");
  EXPECT_EQ(find_executable_in_dir(dir, "ffmpeg"), (dir / "ffmpeg").string());
  write_file("bin/ffmpeg.cmd", "");
  // The .cmd file outranks the bare name that was found a moment ago.
  EXPECT_EQ(find_executable_in_dir(dir, "ffmpeg"), (dir / "ffmpeg.cmd").string());
  EXPECT_EQ(find_executable_in_dir(dir, "git"), std::nullopt);

  // Beside the running program, never on PATH.
  EXPECT_EQ(find_executable("sh"), std::nullopt);
  auto self = current_executable();
  ASSERT_TRUE(self);
  // The test program's own file is the one name sure to exist in the folder searched.
  EXPECT_EQ(find_executable(self->filename().string()), self->string());
}

// The -wal file has to travel with its database: SQLite looks for it by name beside the main file,
// and it may hold commits not yet copied back.
TEST_F(PathsEnvTest, LegacyIndexMovesIntoTheKeyedFolder) {
  auto cache = root() / "cache";
  auto keyed = cache / "vaults" / "_v";
  write_file("cache/registry_index.sqlite", "main");
  write_file("cache/registry_index.sqlite-wal", "wal");
  {
    // While QM_CONFIG_DIR is set nothing moves, and the keyed folder is not even created. The
    // block ends the override before the real move.
    test::ScopedEnv cfg("QM_CONFIG_DIR", "/somewhere");
    migrate_legacy_index(cache, keyed);
    EXPECT_FALSE(fs::exists(keyed));
  }
  test::ScopedEnv cfg("QM_CONFIG_DIR", std::nullopt);
  LogCapture logs("paths");
  migrate_legacy_index(cache, keyed);
  EXPECT_EQ(read_file(keyed / "registry_index.sqlite"), "main");
  EXPECT_EQ(read_file(keyed / "registry_index.sqlite-wal"), "wal");
  EXPECT_FALSE(fs::exists(cache / "registry_index.sqlite"));
  auto lines = logs.lines();
  // One line for each file moved, the index and its -wal.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "info Migrated " + (cache / "registry_index.sqlite").string() + " -> " +
                          (keyed / "registry_index.sqlite").string());

  // A keyed index already in place wins: nothing moves.
  write_file("cache/registry_index.sqlite", "older");
  migrate_legacy_index(cache, keyed);
  EXPECT_EQ(read_file(cache / "registry_index.sqlite"), "older");
  EXPECT_EQ(read_file(keyed / "registry_index.sqlite"), "main");
}

// The outer result tells failure from success; the inner optional holds the new folder only if a
// move took place.
TEST_F(PathsEnvTest, LegacyHiddenFolderMoves) {
  auto vault = root() / "vault";
  fs::create_directories(vault / ".quillmere");
  write_file("vault/.quillmere/state.json", "{}");

  // This edition's own name is the legacy one: nothing ever moves.
  auto same = rename_legacy_config_dir(vault);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, std::nullopt);

  LogCapture logs("paths");
  fs::create_directories(vault / ".scribewell");
  // With both folders present neither is touched: merging could lose state, so the call only warns
  // and leaves .quillmere as it was.
  auto both = rename_legacy_config_dir(vault, ".scribewell");
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, std::nullopt);
  EXPECT_TRUE(fs::exists(vault / ".quillmere/state.json"));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.lines()[0].starts_with("warning vault " + vault.string() + " has BOTH"));

  // The target does not exist yet, so the whole folder is renamed and state.json goes with it.
  auto moved = rename_legacy_config_dir(vault, ".tendwell");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, vault / ".tendwell");
  EXPECT_EQ(read_file(vault / ".tendwell/state.json"), "{}");
  EXPECT_FALSE(fs::exists(vault / ".quillmere"));

  // The step above took .quillmere away, so no legacy folder is left to move.
  auto nothing = paths::rename_legacy_hidden_folder(vault, ".coinwise");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->kind, paths::HiddenFolderMove::NothingToDo);
  migrate_vault_config_dir("");  // no vault configured: nothing happens
}

}  // namespace
}  // namespace qm::paths
