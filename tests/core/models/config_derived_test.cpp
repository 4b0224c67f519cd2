// Values derived from the configuration: folders, the active identity, the
// feature switches in force and the dreamer permission mode.

#include <gtest/gtest.h>

#include "models/app_config.hpp"

namespace qm {
namespace {

// Checks what app_config and config_sources compute: the default configuration, the folders for
// notes and registry, the active identity, the feature switches for a brand, the dreamer
// permission mode and the folders of sources. Tests that need a configuration take a fresh default
// one, change the fields under test and compare the computed result, so no state passes between
// them. The expected values fix the precedence between settings, and what counts as unset: an
// empty override does, while one holding a single space does not.
AppConfig base() {
  return app_config::default_app_config();
}

TEST(ConfigDefaults, FreshConfigurationHoldsEveryDefault) {
  AppConfig c = app_config::default_app_config();
  EXPECT_FALSE(c.onboarding_complete);
  EXPECT_EQ(c.active_tab, "timeline");
  EXPECT_EQ(c.whisper_model, "large-v3-turbo");
  EXPECT_EQ(c.whisper_language, "auto");
  EXPECT_EQ(c.vlm_model, "openbmb/minicpm-v4.5");
  EXPECT_EQ(c.claude_schedule_hour, 23u);
  EXPECT_EQ(c.time_log_editor, "obsidian");
  EXPECT_TRUE(c.vault_sync_commit);
  EXPECT_TRUE(c.life_films);
  EXPECT_FALSE(c.vault_sync_push);
  EXPECT_EQ(c.triage_model, "qwen3:4b");
  EXPECT_EQ(c.claude_ollama_model, "gpt-oss:120b-cloud");
  EXPECT_EQ(c.claude_backend, ClaudeBackend::Anthropic);
  EXPECT_EQ(c.processing_policy.vlm_captioning, PowerPolicy::HighPowerOnly);
  EXPECT_EQ(c.processing_policy.voice_transcription, PowerPolicy::Always);
  EXPECT_EQ(c.processing_policy.triage, PowerPolicy::Always);
  EXPECT_EQ(c.processing_policy.llm_dreamer, PowerPolicy::Manual);
  // No feature record is stored at first, so the switches are worked out from the other settings
  // until one is; FeaturesForBrand covers both cases.
  EXPECT_FALSE(c.features.has_value());
  // Stops the test here on a shorter list, because the lines below index entries 2 and 8, the last
  // of nine.
  ASSERT_EQ(c.life_domains.size(), 9u);
  // The size counts UTF-8 bytes, not characters, so a single visible emoji gives 18.
  EXPECT_EQ(c.life_domains[2].icon.size(), 18u);  // one emoji of five code points
  EXPECT_EQ(c.life_domains[8].check_in, "default");
  // The install id is made anew on each of these two calls, so two default configurations differ
  // in at least this field.
  EXPECT_NE(app_config::default_app_config().install_id, c.install_id);
}

TEST(ConfigDefaults, InstallIdIsTwoLowerHexNumbers) {
  std::string id = app_config::default_install_id();
  auto dash = id.find('-');
  // Must stop the test when there is no dash: npos + 1 wraps to 0, and the next search would start
  // again from the beginning.
  ASSERT_NE(dash, std::string::npos);
  EXPECT_EQ(id.find('-', dash + 1), std::string::npos);
  for (char ch : id) {
    if (ch != '-') {
      EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << id;
    }
  }
  // Neither half is padded with zeros, so the length of an id can vary.
  EXPECT_NE(id[0], '0');
  EXPECT_NE(id[dash + 1], '0');
}

TEST(ConfigDerived, NotesAndRegistryFolders) {
  struct Case {
    std::string quillmere, vault;
    std::optional<std::string> notes_override, registry_override;
    std::string notes, registry;
  };
  // The rows run from weakest to strongest setting. With only vault_path "/old", that folder
  // itself holds the notes and the registry is "/old/life-assets"; once quillmere_path is "/v" it
  // wins and both sit beneath it. An empty override counts as absent, but " " is used as it
  // stands.
  const Case cases[] = {
      {"", "", {}, {}, "Notes", "Registry"},
      {"/v", "", {}, {}, "/v/Notes", "/v/Registry"},
      {"", "/old", {}, {}, "/old", "/old/life-assets"},
      {"/v", "/old", {}, {}, "/v/Notes", "/v/Registry"},
      {"/v", "", std::string(""), std::string(""), "/v/Notes", "/v/Registry"},
      {"/v", "", std::string(" "), std::string("/r"), " ", "/r"},
  };
  for (const auto& k : cases) {
    AppConfig c = base();
    c.quillmere_path = k.quillmere;
    c.vault_path = k.vault;
    c.notes_path_override = k.notes_override;
    c.registry_path_override = k.registry_override;
    EXPECT_EQ(app_config::notes_dir(c), std::filesystem::path(k.notes))
        << k.quillmere << "|" << k.vault;
    EXPECT_EQ(app_config::registry_dir(c), std::filesystem::path(k.registry));
  }
}

TEST(ConfigDerived, ActiveIdentityIsFirstExactMatch) {
  AppConfig c = base();
  // Two entries share the id "me", so only their order decides which one is found.
  c.identities = {{"me", "First", "t", false, {}},
                  {"other", "Other", "t", true, {}},
                  {"me", "Second", "t", false, {}}};
  EXPECT_EQ(app_config::find_active_identity(c), nullptr);
  c.active_identity_id = "me";
  ASSERT_NE(app_config::find_active_identity(c), nullptr);
  EXPECT_EQ(app_config::find_active_identity(c)->display_name, "First");
  c.active_identity_id = "Me";
  EXPECT_EQ(app_config::find_active_identity(c), nullptr);  // no case folding, no fallback
}

TEST(ConfigDerived, FeaturesForBrand) {
  AppConfig c = base();
  c.selected_assets = {"voicememos", "photos", "breadcrumbs"};
  c.time_rollups_enabled = true;

  AppFeatures q = app_config::effective_features(c);
  // AppFeatures is filled by position, so reordering its members changes what these lists mean.
  // Here only the fourth switch stays off.
  EXPECT_EQ(q, (AppFeatures{true, true, true, false, true, true, true, true, true, true}));

  AppFeatures v = app_config::features_for_brand(c, "vedavareviz");
  // Places 2, 3, 4, 7, 8 and 9 are off for this brand; the fourth was already off above, so five
  // switches differ from q.
  EXPECT_EQ(v, (AppFeatures{true, false, false, false, true, true, false, false, false, true}));

  EXPECT_EQ(app_config::features_for_brand(c, "tallyhandai"),
            (AppFeatures{false, true, false, false, false, true, false, false, false, true}));
  for (auto brand : {"coinwise", "tendwell", "leadloom", "salesmith"}) {
    EXPECT_EQ(app_config::features_for_brand(c, brand),
              (AppFeatures{false, false, false, false, false, true, false, false, false, true}));
  }

  // A stored record wins, and vedavareviz still switches its six off.
  c.features = AppFeatures{true, true, true, true, true, true, true, true, true, true};
  // The stored record is returned whole: its fourth switch is on, although the same selected
  // assets left it off before.
  EXPECT_EQ(app_config::effective_features(c), *c.features);
  EXPECT_EQ(app_config::features_for_brand(c, "vedavareviz"),
            (AppFeatures{true, false, false, false, true, true, false, false, false, true}));
}

TEST(ConfigDerived, DreamerPermissionMode) {
  AppConfig c = base();
  EXPECT_EQ(app_config::dreamer_permission_mode(c), "auto");
  // The last entry is a multi-byte UTF-8 character, so the blank test must know white space beyond
  // ASCII.
  for (const char* blank : {"", "   ", "\t\n", "\xE3\x80\x80"}) {
    c.dreamer_permission_mode = blank;
    EXPECT_EQ(app_config::dreamer_permission_mode(c), "auto");
  }
  c.dreamer_permission_mode = " plan ";
  // Blankness only decides whether the default applies; a value with other text keeps its
  // surrounding spaces.
  EXPECT_EQ(app_config::dreamer_permission_mode(c), " plan ");
}

TEST(ConfigDerived, SourceFolders) {
  CloudSource cloud;
  cloud.identity_id = "me";
  cloud.provider = "icloud";
  // The result is relative and starts with the identity id, so the caller has to join it to a root
  // folder.
  EXPECT_EQ(config_sources::cloud_source_dir(cloud), std::filesystem::path("me/cloud/icloud"));
  DeviceSource dev;
  dev.identity_id = "me";
  dev.device_name = "camera";
  Partition part;
  part.name = "main";
  EXPECT_EQ(config_sources::partition_dir(dev, part),
            std::filesystem::path("me/devices/camera/main"));
}

}  // namespace
}  // namespace qm
