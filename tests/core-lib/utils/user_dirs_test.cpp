/*
 * Checks where cache, logs and data go on each platform. The first test passes platform, home and
 * XDG folder as arguments, so all layouts are checked on one host; the second reads the real
 * environment set up by the fixture.
 */
#include "utils/user_dirs.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::user_dirs {
namespace {
namespace fs = std::filesystem;

TEST(PlatformFoldersTest, FollowThePlatformLayouts) {
  struct Case {
    Platform platform;
    fs::path home;
    fs::path xdg;
    fs::path cache, logs, data;
  };
  // An empty xdg stands for an unset variable. When given, it replaces the whole default base, so
  // "/home/me/.cache/quillmere" becomes "/xdg/quillmere". Linux uses the lower-case name, while
  // Windows keys data on the bundle id but cache and logs on the app name.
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
    SCOPED_TRACE(c.cache.string());
    auto id = std::string(kDefaultBundleId);
    EXPECT_EQ(platform_cache_dir(c.home, id, "Quillmere", c.platform, c.xdg), c.cache);
    EXPECT_EQ(platform_logs_dir(c.home, id, "Quillmere", c.platform, c.xdg), c.logs);
    EXPECT_EQ(platform_data_dir(c.home, id, "Quillmere", c.platform, c.xdg), c.data);
  }
}

class UserDirsEnvTest : public test::TempEnvTest {};

TEST_F(UserDirsEnvTest, LinuxFoldersComeFromTheXdgVariables) {
  EXPECT_EQ(app_cache_dir(), root() / "xdg-cache" / "quillmere");
  EXPECT_EQ(app_logs_dir(), root() / "xdg-state" / "quillmere" / "Logs");
  EXPECT_EQ(app_data_dir(), root() / "xdg-data" / "quillmere");
  // A relative XDG path is ignored, and the folder falls back to .cache under the home folder.
  test::ScopedEnv relative("XDG_CACHE_HOME", "relative/cache");
  EXPECT_EQ(app_cache_dir(), home() / ".cache" / "quillmere");
  EXPECT_EQ(home_dir(), home().string());
}

}  // namespace
}  // namespace qm::user_dirs
