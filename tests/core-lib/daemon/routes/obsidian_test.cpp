// The Obsidian plug-in routes: install into the configured Notes folder,
// status before and after, settings kept, the editor's plug-in list edited
// entry by entry.

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/routes.hpp"
#include "daemon/routes/obsidian.hpp"
#include "services/time_logs/obsidian_plugin.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_obsidian {
namespace {
namespace fs = std::filesystem;

// These tests check plug-in installs by reading back the files they leave on disk. The first goes
// through a server started in the test process, with the Notes folder taken from the saved config;
// the others call install, plugin_status or install_plugin directly with a folder. The fixture
// only works out paths and creates nothing, so each test lays out the folders, older files or
// links that its case needs, a missing folder being one of those cases.
class ObsidianRoutesTest : public test::TempEnvTest {
 protected:
  fs::path notes() const { return root() / "vault" / "Notes"; }
  fs::path plugin() const { return notes() / ".obsidian/plugins/quillmere-ai"; }
  fs::path list() const { return notes() / ".obsidian/community-plugins.json"; }
};

TEST_F(ObsidianRoutesTest, InstallOverHttpThenStatus) {
  AppConfig config;
  config.quillmere_path = (root() / "vault").string();
  // The routes get no folder in the request, so the config naming the vault has to be saved before
  // they are called.
  ASSERT_TRUE(config_service::save_config(config));
  fs::create_directories(notes());
  auto state = DaemonState::create();
  auto server = routes::start_server(state, http::ServerOptions{});
  ASSERT_TRUE(server) << server.error().display();
  const auto port = (*server)->port();

  auto before = test::http_get(port, "/obsidian/status");
  ASSERT_EQ(before.status, 200);
  // Doubled braces become single ones in fmt, leaving one placeholder for the path. A version that
  // is not installed is a bare null, not a string.
  EXPECT_EQ(
      before.body,
      fmt::format(
          R"({{"installed":false,"plugin_dir":"{}","bundled_version":"0.1.0","installed_version":null}})",
          plugin().string()));

  auto install = test::http_call(port, {"POST", "/obsidian/install", {}, {}});
  ASSERT_EQ(install.status, 200);
  // {0} is used twice, so the message and plugin_dir must show the same path.
  EXPECT_EQ(
      install.body,
      fmt::format(
          R"({{"ok":true,"message":"Installed v0.1.0 → {0}","plugin_dir":"{0}","freshly_installed":true,"preserved_user_settings":false,"bundled_version":"0.1.0"}})",
          plugin().string()));
  auto after = test::http_get(port, "/obsidian/status");
  EXPECT_EQ(
      after.body,
      fmt::format(
          R"({{"installed":true,"plugin_dir":"{}","bundled_version":"0.1.0","installed_version":"0.1.0"}})",
          plugin().string()));
  // No list existed before, so the install creates one with this single id, indented by two spaces
  // and without a final line break.
  EXPECT_EQ(test::read_file(list()), "[\n  \"quillmere-ai\"\n]");
}

// Lays out an older install, 0.0.1, with settings and two foreign plug-ins, and expects the
// shipped files to be replaced while everything belonging to the user stays.
TEST_F(ObsidianRoutesTest, SecondInstallKeepsSettingsAndOtherPlugins) {
  write_file("vault/Notes/.obsidian/community-plugins.json", "[\"calendar\", \"dataview\"]");
  write_file("vault/Notes/.obsidian/plugins/quillmere-ai/manifest.json",
             "{\"version\": \"0.0.1\"}");
  write_file("vault/Notes/.obsidian/plugins/quillmere-ai/data.json",
             "{\"timeTracking\":{\"logsFolder\":\"Logs\"}}");
  auto answer = install(notes());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.message,
            fmt::format("Updated v0.1.0 → {} (preserved existing settings)", plugin().string()));
  EXPECT_EQ(answer.freshly_installed, false);
  EXPECT_EQ(answer.preserved_user_settings, true);
  // The settings must come back byte for byte, not merely as equal JSON.
  EXPECT_EQ(test::read_file(plugin() / "data.json"),
            "{\"timeTracking\":{\"logsFolder\":\"Logs\"}}");
  // The new id goes after the existing ones, whose order is kept; the one-line list is written out
  // again in indented form.
  EXPECT_EQ(test::read_file(list()), "[\n  \"calendar\",\n  \"dataview\",\n  \"quillmere-ai\"\n]");
  EXPECT_EQ(test::read_file(plugin() / "manifest.json"), obsidian_plugin::manifest_text());
  const std::string main_js = test::read_file(plugin() / "main.js");
  // The written script contains the parser function and no longer the marker, so the marker was
  // filled in during the install.
  EXPECT_NE(main_js.find("function __parseTimeLog("), std::string::npos);
  EXPECT_EQ(main_js.find(obsidian_plugin::kParserMarker), std::string::npos);

  // Already listed: the list is not rewritten; not a list of ids: left alone.
  const auto listed_at = fs::last_write_time(list());
  ASSERT_TRUE(obsidian_plugin::install_plugin(notes()));
  EXPECT_EQ(fs::last_write_time(list()), listed_at);
  write_file("vault/Notes/.obsidian/community-plugins.json", "{\"broken\": true}");
  // A list of the wrong shape does not fail the install.
  ASSERT_TRUE(obsidian_plugin::install_plugin(notes()));
  EXPECT_EQ(test::read_file(list()), "{\"broken\": true}");
}

TEST_F(ObsidianRoutesTest, StatusAndInstallFailures) {
  write_file("vault/Notes/.obsidian/plugins/quillmere-ai/manifest.json", "{\"version\": 2}");
  // A manifest alone does not count as installed, and a version that is the number 2 instead of a
  // string reads as no version.
  EXPECT_EQ(plugin_status(notes()), (obsidian_records::ObsidianPluginStatus{
                                        false, plugin().string(), "0.1.0", std::nullopt}));
  // Adding main.js turns installed to true, even with "x" as its content; the version stays
  // unknown.
  write_file("vault/Notes/.obsidian/plugins/quillmere-ai/main.js", "x");
  EXPECT_EQ(plugin_status(notes()), (obsidian_records::ObsidianPluginStatus{
                                        true, plugin().string(), "0.1.0", std::nullopt}));

  const fs::path missing = root() / "nowhere" / "Notes";
  auto answer = install(missing);
  // The same reason is expected twice, after "Install failed: " in the message and alone in error.
  // Comparing the JSON of both records checks all the fields at once.
  const std::string reason = fmt::format(
      "Notes folder does not exist at {}. Set up the data folder first (Settings → Migrations).",
      missing.string());
  EXPECT_EQ(codec::to_json(answer), codec::to_json(obsidian_records::ObsidianInstallResult{
                                        false, "Install failed: " + reason, std::nullopt,
                                        std::nullopt, std::nullopt, "0.1.0", reason}));
}

TEST_F(ObsidianRoutesTest, NothingIsWrittenThroughALinkOutOfTheNotesFolder) {
  fs::create_directories(notes());
  write_file("elsewhere/app.json", "theirs");
  // With .obsidian itself a link, the plug-in path looks as if it were under Notes while its files
  // would land in elsewhere.
  fs::create_directory_symlink(root() / "elsewhere", notes() / ".obsidian");
  auto answer = install(notes());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, plugin().string() +
                              " leads out of the Notes folder through a link; the plug-in was "
                              "not installed");
  // Counts entries at any depth: app.json alone gives 1, so no file or folder was added.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root() / "elsewhere"),
                          fs::recursive_directory_iterator()),
            1);

  // The plug-in list alone may lead out too.
  fs::remove(notes() / ".obsidian");
  fs::create_directories(notes() / ".obsidian");
  fs::create_symlink(root() / "elsewhere" / "app.json", list());
  EXPECT_FALSE(obsidian_plugin::install_plugin(notes()));
  EXPECT_EQ(test::read_file(root() / "elsewhere" / "app.json"), "theirs");
  // The list is checked before anything is written: even the plug-in folder, which lies inside
  // Notes, was not made.
  EXPECT_FALSE(fs::exists(plugin()));
}

}  // namespace
}  // namespace qm::routes_obsidian
