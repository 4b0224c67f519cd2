// Where config.json lives, the cloud-model test and the edition folder names.

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <mutex>
#include <sstream>

#include "base/log.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;

// Collects the configuration service's log lines for one test.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    // Level first, then message, so a captured line begins with "info " and can be matched
    // together with its level.
    sink_->set_pattern("%l %v");
    log::get("config_service")->sinks().push_back(sink_);
    log::get("config_service")->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    // The logger outlives this object and shares ownership of the sink. Without the removal it
    // would go on writing to a stream that has been destroyed.
    auto& sinks = log::get("config_service")->sinks();
    std::erase(sinks, sink_);
  }
  std::string text() const { return out_.str(); }

 private:
  // Must stay declared before sink_, which keeps a reference to this stream: members are built in
  // order and destroyed in reverse.
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

class ConfigPathTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // Drops whatever record an earlier test left behind, since the cache is shared by the whole
    // process.
    config_service::invalidate_cache();
  }
};

TEST_F(ConfigPathTest, ConfigDirVariableIsCreatedAndUsed) {
  // Neither "new" nor "cfg" exists yet, so the lookup has to create both levels.
  fs::path dir = root() / "new" / "cfg";
  ScopedEnv e("QM_CONFIG_DIR", dir.string());
  auto p = config_service::config_file_path();
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(*p, dir / "config.json");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(*config_service::config_dir(), dir);
}

TEST_F(ConfigPathTest, GoneEditionFolderFollowsTheVaultRename) {
  fs::create_directories(root() / "vault" / ".quillmere");
  // An edition name with no folder behind it, while its sibling .quillmere does exist.
  fs::path gone = root() / "vault" / ".tendwell";
  ScopedEnv e("QM_CONFIG_DIR", gone.string());
  LogCapture log;
  auto p = config_service::config_file_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root() / "vault" / ".quillmere" / "config.json");
  // Following the rename must not recreate the old folder, which is what happens to a missing
  // folder with an ordinary name.
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_NE(log.text().find(fmt::format(
                "info QM_CONFIG_DIR names \"{}\", which is gone; following the vault config "
                "directory rename to \"{}\"",
                gone.string(), (root() / "vault" / ".quillmere").string())),
            std::string::npos)
      << log.text();
}

TEST_F(ConfigPathTest, GoneFolderWithoutEditionNameIsCreated) {
  fs::create_directories(root() / "vault" / ".quillmere");
  // "cfg" is not an edition name, so the .quillmere folder beside it is ignored and the named
  // folder is created instead.
  ScopedEnv e("QM_CONFIG_DIR", (root() / "vault" / "cfg").string());
  EXPECT_EQ(*config_service::config_file_path(), root() / "vault" / "cfg" / "config.json");
  EXPECT_TRUE(fs::is_directory(root() / "vault" / "cfg"));
}

TEST_F(ConfigPathTest, ConfigDirVariableNamingAFileFails) {
  // A regular file already holds the name, so no directory can be created there.
  auto file = write_file("plain", "x");
  ScopedEnv e("QM_CONFIG_DIR", file.string());
  auto p = config_service::config_file_path();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "Failed to create QM_CONFIG_DIR config directory");
  // The underlying system error must travel along with the general message.
  EXPECT_TRUE(p.error().cause().has_value());
}

TEST_F(ConfigPathTest, EmptyConfigDirVariableMeansTheWorkingDirectory) {
  ScopedEnv e("QM_CONFIG_DIR", "");
  // Set but empty is not the same as unset: the result is a relative path and the roaming and
  // profile folders play no part.
  EXPECT_EQ(*config_service::config_file_path(), fs::path("config.json"));
}

TEST_F(ConfigPathTest, WithoutConfigDirVariable) {
  ScopedEnv e("QM_CONFIG_DIR", std::nullopt);
  const fs::path roaming = root() / "xdg-config" / "Quillmere";
  const fs::path profile = home() / "Quillmere" / ".quillmere" / "config.json";

  // The profile's file is used while the roaming folder has none; nothing is created.
  write_file(profile, "{}");
  EXPECT_EQ(*config_service::config_file_path(), profile);
  EXPECT_FALSE(fs::exists(roaming));

  // The roaming folder's file wins once it exists.
  write_file(roaming / "config.json", "{}");
  EXPECT_EQ(*config_service::config_file_path(), roaming / "config.json");

  // Neither: the roaming folder is created.
  fs::remove_all(roaming);
  fs::remove(profile);
  // With both files gone the profile path is no longer chosen; the roaming folder is the place for
  // a new file.
  EXPECT_EQ(*config_service::config_file_path(), roaming / "config.json");
  EXPECT_TRUE(fs::is_directory(roaming));
}

TEST_F(ConfigPathTest, RoamingFolderFallsBackToHomeConfig) {
  ScopedEnv a("QM_CONFIG_DIR", std::nullopt);
  ScopedEnv b("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(*config_service::config_file_path(), home() / ".config" / "Quillmere" / "config.json");
  // A relative XDG_CONFIG_HOME is treated as if it were unset, so the answer matches the one
  // above.
  ScopedEnv c("XDG_CONFIG_HOME", "relative/is/ignored");
  EXPECT_EQ(*config_service::config_file_path(), home() / ".config" / "Quillmere" / "config.json");
}

TEST_F(ConfigPathTest, NoHomeAtAllFails) {
  ScopedEnv a("QM_CONFIG_DIR", std::nullopt);
  ScopedEnv b("XDG_CONFIG_HOME", std::nullopt);
  // Both fallbacks, ~/.config and the profile folder, start from the home directory, so nothing is
  // left to try.
  ScopedEnv c("HOME", std::nullopt);
  auto p = config_service::config_file_path();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "Could not determine config directory");
}

TEST_F(ConfigPathTest, ConfigDirVariableThatIsNotUtf8CountsAsUnset) {
  // The byte 0xFF cannot occur in UTF-8. The variable is passed over without an error, and the
  // fixture's roaming folder is used.
  ScopedEnv e("QM_CONFIG_DIR", (root() / "bad\xFF").string());
  EXPECT_EQ(*config_service::config_file_path(),
            root() / "xdg-config" / "Quillmere" / "config.json");
}

TEST(ConfigService, IsCloudModel) {
  // The part after the colon decides, so plain "cloud" fails. Case and surrounding blanks do not
  // matter; the bytes E3 80 80 are U+3000, a wide space, and are trimmed too. "x:cloudy" and
  // "a:cloud:4b" show that merely containing the word is not enough, while "a:b-Cloud-c" passes
  // with it between dashes.
  const std::pair<std::string_view, bool> cases[] = {
      {"gpt-oss:120b-cloud", true},
      {"qwen3:4b", false},
      {"  x:CLOUD \t", true},
      {"cloud", false},
      {"x:cloudy", false},
      {"a:cloud:4b", false},
      {"a:b-Cloud-c", true},
      {"", false},
      {"x:", false},
      {"x:-cloud", true},
      {"\xE3\x80\x80x:cloud\xE3\x80\x80", true},
  };
  for (auto [name, cloud] : cases)
    EXPECT_EQ(config_service::is_cloud_model(name), cloud) << name;
}

TEST(ConfigService, LegacyBackend) {
  // The flag is looked at first: when false, even a cloud model name gives Anthropic. When true,
  // the model name picks between cloud and local.
  EXPECT_EQ(config_service::legacy_backend(false, "gpt-oss:120b-cloud"), ClaudeBackend::Anthropic);
  EXPECT_EQ(config_service::legacy_backend(true, "gpt-oss:120b-cloud"), ClaudeBackend::OllamaCloud);
  EXPECT_EQ(config_service::legacy_backend(true, "qwen3:4b"), ClaudeBackend::OllamaLocal);
}

TEST(ConfigService, IsEditionConfigDir) {
  // The last path component must be a known name with its leading dot, in exact case. A trailing
  // slash is ignored, and bytes that are not UTF-8 give false instead of an error.
  const std::pair<const char*, bool> cases[] = {
      {"/v/.quillmere", true},
      {"/v/.tallyhandai", true},
      {"/v/.salesmith/", true},
      {".coinwise", true},
      {"/v/.Quillmere", false},
      {"/v/quillmere", false},
      {"/", false},
      {"", false},
      {"/v/.leadloom\xFF", false},
  };
  for (auto [dir, yes] : cases)
    EXPECT_EQ(config_service::is_edition_config_dir(dir), yes) << dir;
}

}  // namespace
}  // namespace qm
