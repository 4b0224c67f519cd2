// Where config.json lives; loading, caching, repairing and saving it; the one-value
// lookups, the cloud-model test and the edition folder names.
#include "utils/config_service.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "base/log.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;

// Collects the configuration service's log lines for one test.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    // The level comes before the message in each line, which lets a test match "info ..." as one
    // piece of text.
    sink_->set_pattern("%l %v");
    log::get("config_service")->sinks().push_back(sink_);
    log::get("config_service")->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    // Takes out exactly this sink by pointer. The logger holds a shared pointer to it, so
    // otherwise later log lines would go to a destroyed stream.
    auto& sinks = log::get("config_service")->sinks();
    std::erase(sinks, sink_);
  }
  std::string text() const { return out_.str(); }

 private:
  // The sink refers to this stream, so it has to be declared first: it is then built before sink_
  // and destroyed after it.
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

class ConfigPathTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // The cache is process-wide; starting empty keeps a record from another test out of this one.
    config_service::invalidate_cache();
  }
};

TEST_F(ConfigPathTest, ConfigDirVariableIsCreatedAndUsed) {
  fs::path dir = root() / "new" / "cfg";
  ScopedEnv e("QM_CONFIG_DIR", dir.string());
  auto p = config_service::config_file_path();
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(*p, dir / "config.json");
  EXPECT_TRUE(fs::is_directory(dir));
  // The folder lookup must agree with the file lookup under the same variable.
  EXPECT_EQ(*config_service::config_dir(), dir);
}

TEST_F(ConfigPathTest, GoneEditionFolderFollowsTheVaultRename) {
  fs::create_directories(root() / "vault" / ".quillmere");
  // Names a missing edition folder whose parent holds another one, .quillmere; that sibling is
  // what the lookup should settle on.
  fs::path gone = root() / "vault" / ".tendwell";
  ScopedEnv e("QM_CONFIG_DIR", gone.string());
  LogCapture log;
  auto p = config_service::config_file_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root() / "vault" / ".quillmere" / "config.json");
  // The lookup creates missing folders in other cases, so this guards against the old name coming
  // back empty beside the real one.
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
  // The same vault as in the rename case, but "cfg" is not an edition name, so it is taken
  // literally and created.
  ScopedEnv e("QM_CONFIG_DIR", (root() / "vault" / "cfg").string());
  EXPECT_EQ(*config_service::config_file_path(), root() / "vault" / "cfg" / "config.json");
  EXPECT_TRUE(fs::is_directory(root() / "vault" / "cfg"));
}

TEST_F(ConfigPathTest, ConfigDirVariableNamingAFileFails) {
  auto file = write_file("plain", "x");
  // The variable points at an existing regular file, which makes creating the directory fail.
  ScopedEnv e("QM_CONFIG_DIR", file.string());
  auto p = config_service::config_file_path();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "Failed to create QM_CONFIG_DIR config directory");
  // Callers can still reach the system's reason behind the fixed message.
  EXPECT_TRUE(p.error().cause().has_value());
}

TEST_F(ConfigPathTest, EmptyConfigDirVariableMeansTheWorkingDirectory) {
  ScopedEnv e("QM_CONFIG_DIR", "");
  // An empty value counts as set, giving a bare relative file name instead of one of the default
  // folders.
  EXPECT_EQ(*config_service::config_file_path(), fs::path("config.json"));
}

TEST_F(ConfigPathTest, WithoutConfigDirVariable) {
  ScopedEnv e("QM_CONFIG_DIR", std::nullopt);
  const fs::path roaming = root() / "xdg-config" / "Quillmere";
  const fs::path profile = home() / "Quillmere" / ".quillmere" / "config.json";

  // The profile's file is used while the roaming folder has none; nothing is created.
  write_file(profile, "{}");
  EXPECT_EQ(*config_service::config_file_path(), profile);
  // Finding the profile's file must not create the roaming folder as a side effect.
  EXPECT_FALSE(fs::exists(roaming));

  // The roaming folder's file wins once it exists.
  write_file(roaming / "config.json", "{}");
  EXPECT_EQ(*config_service::config_file_path(), roaming / "config.json");

  // Neither: the roaming folder is created.
  fs::remove_all(roaming);
  fs::remove(profile);
  EXPECT_EQ(*config_service::config_file_path(), roaming / "config.json");
  EXPECT_TRUE(fs::is_directory(roaming));
}

TEST_F(ConfigPathTest, RoamingFolderFallsBackToHomeConfig) {
  ScopedEnv a("QM_CONFIG_DIR", std::nullopt);
  ScopedEnv b("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(*config_service::config_file_path(), home() / ".config" / "Quillmere" / "config.json");
  // Still falls back to ~/.config, because a relative value is disregarded just like a missing
  // one.
  ScopedEnv c("XDG_CONFIG_HOME", "relative/is/ignored");
  EXPECT_EQ(*config_service::config_file_path(), home() / ".config" / "Quillmere" / "config.json");
}

TEST_F(ConfigPathTest, NoHomeAtAllFails) {
  ScopedEnv a("QM_CONFIG_DIR", std::nullopt);
  ScopedEnv b("XDG_CONFIG_HOME", std::nullopt);
  // All three variables must go: any one of them would give the lookup a place to start from.
  ScopedEnv c("HOME", std::nullopt);
  auto p = config_service::config_file_path();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "Could not determine config directory");
}

TEST_F(ConfigPathTest, ConfigDirVariableThatIsNotUtf8CountsAsUnset) {
  // 0xFF is not valid in UTF-8. The value is skipped quietly, and the lookup carries on as without
  // the variable.
  ScopedEnv e("QM_CONFIG_DIR", (root() / "bad\xFF").string());
  EXPECT_EQ(*config_service::config_file_path(),
            root() / "xdg-config" / "Quillmere" / "config.json");
}

TEST(ConfigService, IsCloudModel) {
  // Blanks around the name are trimmed, the wide space U+3000 (E3 80 80) included, and case is
  // ignored. A colon is required. After it, "cloud" on its own or joined by a dash counts, so
  // "120b-cloud" and "-cloud" pass, while "cloudy" and "cloud:4b" do not.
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
  for (auto [name, cloud] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(config_service::is_cloud_model(name), cloud);
  }
}

TEST(ConfigService, LegacyBackend) {
  // A false flag settles the matter whatever the model is called; the name matters only in the two
  // calls below.
  EXPECT_EQ(config_service::legacy_backend(false, "gpt-oss:120b-cloud"), ClaudeBackend::Anthropic);
  EXPECT_EQ(config_service::legacy_backend(true, "gpt-oss:120b-cloud"), ClaudeBackend::OllamaCloud);
  EXPECT_EQ(config_service::legacy_backend(true, "qwen3:4b"), ClaudeBackend::OllamaLocal);
}

TEST(ConfigService, IsEditionConfigDir) {
  // Only the final component counts, compared with its dot and in exact case: ".quillmere" passes,
  // ".Quillmere" and "quillmere" do not. A bare relative name and a trailing slash are accepted;
  // the root, an empty path and invalid UTF-8 are not.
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
  for (auto [dir, yes] : cases) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(config_service::is_edition_config_dir(dir), yes);
  }
}

// Each test starts and ends without a cached record, so what it loads comes from its own folder
// and nothing of it reaches the next test.
class ConfigLoadTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    config_service::invalidate_cache();
  }
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  fs::path config_path() const { return config_dir() / "config.json"; }
};

TEST_F(ConfigLoadTest, MissingFileGivesDefaultsAndWritesNothing) {
  auto c = config_service::load_config();
  ASSERT_TRUE(c) << c.error().display();
  AppConfig expected = app_config::default_app_config();
  // The id is taken over from the loaded record because a separately built default record is not
  // expected to share it; every other field must match.
  expected.install_id = c->install_id;
  EXPECT_EQ(*c, expected);
  EXPECT_FALSE(fs::exists(config_path()));
  // The cached defaults are served again, the same installation id included.
  EXPECT_EQ(config_service::load_config()->install_id, c->install_id);
}

TEST_F(ConfigLoadTest, MissingFileInAnEditionFolderDerivesTheVaultRoot) {
  fs::path vault = root() / "vault";
  fs::create_directories(vault / ".quillmere");
  ScopedEnv e("QM_CONFIG_DIR", (vault / ".quillmere").string());
  auto c = config_service::load_config();
  ASSERT_TRUE(c);
  // The expected value is the folder that contains .quillmere, not .quillmere itself.
  EXPECT_EQ(c->quillmere_path, vault.string());
}

TEST_F(ConfigLoadTest, MissingFileInAnOrdinaryFolderGivesPlainDefaults) {
  auto c = config_service::load_config();
  ASSERT_TRUE(c);
  // Nothing is set here beyond the fixture, whose config folder does not lead to a vault path.
  EXPECT_EQ(c->quillmere_path, "");
}

// The closing brace is left off on purpose so that tests can append fields. Whoever uses this text
// directly must add the brace, and a comma before anything extra.
constexpr std::string_view kMinimal =
    R"({"onboarding_complete":true,"onboarding_step":3,"selected_assets":["photos"],)"
    R"("photos_permission_granted":false,"full_disk_access_granted":false,"install_id":"id-1")";

// Completes kMinimal with extra fields given as raw JSON members without a leading comma. Empty
// input adds no comma, since JSON does not allow one before the closing brace.
std::string minimal_with(std::string_view more) {
  return std::string(kMinimal) + (more.empty() ? "" : ",") + std::string(more) + "}";
}

TEST_F(ConfigLoadTest, CacheServesUntilTheFileChanges) {
  // This load caches defaults for a file that does not exist; its appearance afterwards must still
  // count as a change.
  EXPECT_EQ(config_service::load_config()->onboarding_step, 0);  // defaults cached
  write_file(config_path(), minimal_with(""));
  auto c = config_service::load_config();  // the new file is noticed
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->onboarding_step, 3);

  // A same-size rewrite within one clock tick is still noticed (new inode).
  const auto mtime = fs::last_write_time(config_path());
  // The first "3" in the text is the onboarding_step value, so swapping it for "4" changes the
  // record but not the file size. Another digit 3 placed earlier in kMinimal would break this.
  write_file(root() / "other.json", minimal_with("").replace(minimal_with("").find("3"), 1, "4"));
  // The old and new files exist side by side until the rename, so they cannot share an inode
  // number.
  fs::rename(root() / "other.json", config_path());
  // Putting the old time back leaves size and modification time equal to those of the cached file,
  // so neither can reveal the swap.
  fs::last_write_time(config_path(), mtime);
  EXPECT_EQ(config_service::load_config()->onboarding_step, 4);

  // Deleted after a load: the last record read is served.
  fs::remove(config_path());
  EXPECT_EQ(config_service::load_config()->onboarding_step, 4);
}

TEST_F(ConfigLoadTest, CallersGetIndependentCopies) {
  write_file(config_path(), minimal_with(""));
  AppConfig a = *config_service::load_config();
  // Emptying the caller's list must leave the cached one alone, which still holds its single entry
  // "photos".
  a.selected_assets.clear();
  EXPECT_EQ(config_service::load_config()->selected_assets.size(), 1u);
}

TEST_F(ConfigLoadTest, ReadAndParseFailures) {
  // The first two texts end too early and fail in the parser, which reports the position. The
  // third is complete JSON apart from the byte 0xFF, and it fails as a read error instead, because
  // the file is not valid UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Failed to parse config file: EOF while parsing a value at line 1 column 0"},
      {"{", "Failed to parse config file: EOF while parsing an object at line 1 column 1"},
      {std::string(kMinimal) + ",\"x\":\"\xFF\"}", "Failed to read config file"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    config_service::invalidate_cache();
    write_file(config_path(), text);
    auto r = config_service::load_config();
    ASSERT_FALSE(r);
    // Only the beginning is compared, so an error may add further detail after the expected text.
    EXPECT_TRUE(r.error().display().starts_with(message)) << r.error().display();
  }
}

// Runs `load` on a thread of its own that may not override file permissions
// (root's right to read any file is dropped there), as a person's daemon runs.
Result<AppConfig> load_without_access_override() {
  // Empty until the thread has run; join() makes sure it is filled, and visible here, before it is
  // dereferenced.
  std::optional<Result<AppConfig>> loaded;
  // Linux keeps capabilities per thread, so dropping them here leaves the test's main thread as it
  // was, and the change ends with this thread.
  std::thread([&] {
    // Process id 0 means the calling thread. Version 3 of the interface spreads the capability
    // bits over two 32-bit blocks, hence the array below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) == 0) {
      // Both capabilities have numbers below 32, so their bits are in the first block. Clearing
      // the effective set is enough for permission checks to apply; for an ordinary user the bits
      // are already clear and nothing changes.
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      (void)::syscall(SYS_capset, &header, data);
    }
    loaded = config_service::load_config();
  }).join();
  return std::move(*loaded);
}

// A file that is there but cannot be read fails with the reason it could not
// be read, never as a missing file.
TEST_F(ConfigLoadTest, UnreadableFileNamesItsRealCause) {
  // `make` puts the obstacle at the config path it is given, and `shown` is the complete error
  // text expected from it.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string shown;
  };
  const Case cases[] = {
      {"no read permission",
       [this](const fs::path& p) {
         write_file(p, std::string(kMinimal) + "}");
         // The content is valid, so removing the permissions is the one thing that can make this
         // load fail.
         fs::permissions(p, fs::perms::none);
       },
       "Failed to read config file: Permission denied"},
      {"a folder in its place", [](const fs::path& p) { fs::create_directories(p / "x"); },
       "Failed to read config file: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config_service::invalidate_cache();
    // The previous case leaves a file or a whole folder at this path; remove_all clears either,
    // and does nothing the first time.
    fs::remove_all(config_path());
    c.make(config_path());
    // A plain load would succeed for root despite the removed permissions, so the first case needs
    // the restricted thread.
    auto r = load_without_access_override();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.shown);
  }
}

TEST_F(ConfigLoadTest, BrokenFileKeepsTheLastGoodRecordForFolderCallers) {
  write_file(config_path(), minimal_with(R"("quillmere_path":"/vault")"));
  ASSERT_EQ(config_service::load_config()->quillmere_path, "/vault");
  write_file(config_path(), "{ broken");
  // The strict load reports the broken file even though a good record was read before; falling
  // back is left to the call below.
  EXPECT_FALSE(config_service::load_config());
  auto kept = config_service::load_config_or_last_good();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->quillmere_path, "/vault");

  config_service::invalidate_cache();  // nothing good seen: the error, never defaults
  EXPECT_FALSE(config_service::load_config_or_last_good());
}

TEST_F(ConfigLoadTest, OneValueLookups) {
  // The minimal record with its own selected assets beside `fields`.
  auto write_config = [&](const std::string& assets, const std::string& fields) {
    // Appends `fields` after a comma, so callers must pass at least one member.
    std::string text = std::string(kMinimal) + "," + fields + "}";
    // The number 10 is the length of ["photos"], brackets and quotes included; it must change
    // together with that text in kMinimal.
    text.replace(text.find(R"(["photos"])"), 10, assets);
    write_file(config_path(), text);
    config_service::invalidate_cache();
  };
  write_config("[]", R"("quillmere_path":"","active_identity_id":"")");
  // An empty path is reported as no path, while the empty identity id on the next line comes back
  // as it stands.
  EXPECT_EQ(config_service::quillmere_path(), std::nullopt);
  EXPECT_EQ(config_service::active_identity_id(), "");
  EXPECT_FALSE(config_service::voice_memo_capture_enabled());

  write_config(R"(["voicememos"])", R"("quillmere_path":"/v")");
  EXPECT_EQ(config_service::quillmere_path(), "/v");
  // The id is missing from this file, which gives no value, unlike the empty one in the first
  // record.
  EXPECT_EQ(config_service::active_identity_id(), std::nullopt);
  // Selecting the voicememos asset is enough when the file says nothing about the feature.
  EXPECT_TRUE(config_service::voice_memo_capture_enabled());

  write_config(R"(["voicememos"])", R"("features":{"capture_voice_memos":false})");
  // An explicit false in features overrides the selected asset.
  EXPECT_FALSE(config_service::voice_memo_capture_enabled());

  write_file(config_path(), "not json");
  config_service::invalidate_cache();
  // This lookup returns a plain bool and cannot report an error, so a file that does not parse
  // reads as disabled.
  EXPECT_FALSE(config_service::voice_memo_capture_enabled());
}

TEST_F(ConfigLoadTest, MigrationsAndTheirWriteBack) {
  // `more` holds the fields added to the minimal file, the middle members the values expected
  // after loading, and `rewritten` whether the load must also change the file on disk.
  struct Case {
    std::string more;
    ClaudeBackend backend;
    std::string model, vlm;
    bool use_local, rewritten;
  };
  // Without a claude_backend, use_local_claude picks one by the model name and is then cleared:
  // "qwen3:4b" gives OllamaLocal, "gpt-oss:120b-cloud" gives OllamaCloud. With an explicit backend
  // the flag stays and nothing is rewritten. A local backend paired with a cloud model loses the
  // model name, but a blank name is left alone.
  const Case cases[] = {
      {R"("use_local_claude":true,"claude_ollama_model":"qwen3:4b")", ClaudeBackend::OllamaLocal,
       "qwen3:4b", "openbmb/minicpm-v4.5", false, true},
      {R"("use_local_claude":true,"claude_ollama_model":"gpt-oss:120b-cloud")",
       ClaudeBackend::OllamaCloud, "gpt-oss:120b-cloud", "openbmb/minicpm-v4.5", false, true},
      {R"("use_local_claude":true,"claude_backend":"swiftlm_local")", ClaudeBackend::SwiftlmLocal,
       "gpt-oss:120b-cloud", "openbmb/minicpm-v4.5", true, false},
      {R"("claude_backend":"ollama_local","claude_ollama_model":"gpt-oss:120b-cloud")",
       ClaudeBackend::OllamaLocal, "", "openbmb/minicpm-v4.5", false, true},
      {R"("claude_backend":"ollama_local","claude_ollama_model":"   ")", ClaudeBackend::OllamaLocal,
       "   ", "openbmb/minicpm-v4.5", false, false},
      {R"("vlm_model":"openbmb/minicpm-o4.5:latest")", ClaudeBackend::Anthropic,
       "gpt-oss:120b-cloud", "openbmb/minicpm-v4.5", false, true},
      {R"("vlm_model":"openbmb/MiniCPM-o4.5")", ClaudeBackend::Anthropic, "gpt-oss:120b-cloud",
       "openbmb/MiniCPM-o4.5", false, false},
      {R"("vlm_model":"openbmb/minicpm-o4.5:q4")", ClaudeBackend::Anthropic, "gpt-oss:120b-cloud",
       "openbmb/minicpm-o4.5:q4", false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.more);
    config_service::invalidate_cache();
    const std::string text = minimal_with(k.more);
    write_file(config_path(), text);
    auto c = config_service::load_config();
    ASSERT_TRUE(c) << k.more << ": " << c.error().display();
    EXPECT_EQ(c->claude_backend, k.backend);
    EXPECT_EQ(c->claude_ollama_model, k.model);
    // The old vision model is replaced only in the "openbmb/minicpm-o4.5:latest" form; the
    // spelling with capitals and the ":q4" tag stay as the user wrote them.
    EXPECT_EQ(c->vlm_model, k.vlm);
    EXPECT_EQ(c->use_local_claude, k.use_local);
    const std::string on_disk = test::read_file(config_path());
    if (k.rewritten) {
      // The file must hold the same record the caller received, in the serializer's own form.
      EXPECT_EQ(on_disk, app_config::serialize_app_config(*c));
      EXPECT_EQ(on_disk.find("use_local_claude"), std::string::npos);
      // The next load reads the rewritten file and finds nothing to migrate.
      auto again = config_service::load_config();
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *c);
      // Loading twice must not write a second time with a different result: the migrated text has
      // to be stable.
      EXPECT_EQ(test::read_file(config_path()), on_disk);
    } else {
      // With nothing to migrate, the user's text stays byte for byte, not reformatted by the
      // serializer.
      EXPECT_EQ(on_disk, text);
    }
  }
}

TEST_F(ConfigLoadTest, SaveWritesAtomicallyWithPrivateMode) {
  AppConfig c = app_config::default_app_config();
  // Filled by position, so the values follow the field order of the account type. The entry makes
  // the comparison cover more than default values.
  c.known_accounts.push_back({"a", "Ann", "", "secret", "keychain", "t", "t"});
  ASSERT_TRUE(config_service::save_config(c));
  EXPECT_EQ(test::read_file(config_path()), app_config::serialize_app_config(c));
  // Masking with perms::all leaves the nine ordinary permission bits, which must be exactly 0600:
  // no access for group or others.
  EXPECT_EQ(fs::status(config_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The saved record is served from the cache.
  EXPECT_EQ(*config_service::load_config(), c);
  // Nothing but config.json is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), fs::directory_iterator()), 1);
}

TEST_F(ConfigLoadTest, UnknownKeysAreDroppedOnTheNextSave) {
  write_file(config_path(), minimal_with(R"("someday":{"a":1})"));
  // Loading accepts the unknown "someday" key, but the record has no place for it, so saving the
  // record back loses it.
  AppConfig c = *config_service::load_config();
  ASSERT_TRUE(config_service::save_config(c));
  EXPECT_EQ(test::read_file(config_path()).find("someday"), std::string::npos);
}

TEST_F(ConfigLoadTest, ConcurrentLoadsAndSavesNeverTear) {
  // Two consistent records: every field that differs moves together.
  AppConfig a = app_config::default_app_config();
  a.onboarding_step = 1;
  a.quillmere_path = "/a";
  a.selected_assets = {"a"};
  // Copied from a, so the installation id and all other fields agree and the two records differ in
  // just the three set below.
  AppConfig b = a;
  b.onboarding_step = 2;
  b.quillmere_path = "/b";
  b.selected_assets = {"b", "b"};
  // Saved before any thread starts, so no loader can meet a missing file; the defaults it would
  // get equal neither a nor b and would count as torn.
  ASSERT_TRUE(config_service::save_config(a));

  std::atomic<bool> torn{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Thread 0 saves, starting with b at i = 0 and ending with a at i = 49. The other three load,
    // and thread 1 also clears the cache at i = 0, 10, 20, 30 and 40, which forces reads from disk
    // while saves are going on.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0) {
          if (!config_service::save_config(i % 2 ? a : b)) ++failures;
          continue;
        }
        if (t == 1 && i % 10 == 0) config_service::invalidate_cache();
        auto c = config_service::load_config();
        if (!c) {
          ++failures;
          continue;
        }
        // Whole records are compared, so a mixture such as step 1 with path "/b" matches neither
        // and is caught.
        if (*c != a && *c != b) torn = true;
      }
    });
  }
  // The flags are read after every thread has finished, so the results below are final.
  for (auto& th : threads)
    th.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace qm
