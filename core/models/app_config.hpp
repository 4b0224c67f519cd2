#pragma once
// AppConfig: the record held in config.json, shared by the daemon and the
// desktop application. Sixty keys, written in declaration order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "models/breadcrumb_source.hpp"
#include "models/config_settings.hpp"
#include "models/config_sources.hpp"

namespace qm {

struct AppConfig {
  bool onboarding_complete = false;
  std::int32_t onboarding_step = 0;
  std::string quillmere_path;
  std::optional<std::string> notes_path_override;
  std::optional<std::string> registry_path_override;
  std::optional<std::string> media_path_override;
  std::string vault_path;
  std::vector<std::string> selected_assets;
  bool photos_permission_granted = false;
  bool full_disk_access_granted = false;
  std::string active_tab;
  std::string journal_path;
  std::string whisper_model;
  std::string whisper_language;
  bool whisper_translate = false;
  std::string whisper_initial_prompt;
  /// Where speech model files are downloaded from (the model file's name is
  /// added); none uses the public whisper.cpp model repository.
  std::optional<std::string> whisper_model_base_url;
  std::string vlm_model;
  bool vlm_model_pull_consent = false;
  std::optional<std::vector<std::string>> media_folders;
  std::uint32_t claude_schedule_hour = 23;
  std::optional<std::string> last_claude_run_date;
  std::string audio_input_device;
  std::vector<Identity> identities;
  std::optional<std::string> active_identity_id;
  std::vector<CloudSource> cloud_sources;
  std::vector<DeviceSource> device_sources;
  std::vector<AccountInfo> known_accounts;
  std::optional<std::string> current_account_token;
  std::optional<std::string> current_account_id;
  bool life_assets_migrated = false;
  std::vector<std::string> completed_migrations;
  bool show_hidden_photos = false;
  std::vector<LifeDomain> life_domains;
  bool time_rollups_enabled = false;
  std::string time_log_editor;
  bool auto_delete_recording_after_transcription = false;
  bool vault_sync_commit = true;
  bool vault_sync_push = false;
  bool gpu_only_transcription = false;
  bool cpu_only_transcription = false;
  bool use_apple_speech_beta = false;
  std::vector<BreadcrumbSource> breadcrumb_sources;
  std::optional<AppFeatures> features;
  bool triage_enabled = false;
  std::string triage_model;
  bool triage_auto_reminders = false;
  std::uint32_t gpu_budget_gb = 0;
  std::string install_id;
  ClaudeBackend claude_backend = ClaudeBackend::Anthropic;
  AgentHarnessKind agent_harness = AgentHarnessKind::Claude;
  bool agent_harness_chosen = false;
  std::string claude_ollama_model;
  bool use_local_claude = false;
  VlmBackend vlm_backend = VlmBackend::Ollama;
  std::string claude_swiftlm_model;
  ProcessingPolicy processing_policy;
  std::optional<std::string> dreamer_permission_mode;
  TallyhandAsks tallyhand_asks;
  std::optional<std::string> locale;
  bool life_films = true;

  bool operator==(const AppConfig&) const = default;
};

namespace app_config {

// ---- defaults for absent keys (each call builds a new value) ---------------

std::string default_active_tab();       // "timeline"
std::string default_speech_model();     // "large-v3-turbo"
std::string default_speech_language();  // "auto"
std::string default_vision_model();     // "openbmb/minicpm-v4.5"
std::string default_time_log_editor();  // "obsidian"
std::string default_triage_model();     // "qwen3:4b"
std::string default_cloud_model();      // "gpt-oss:120b-cloud"
/// A new installation id: nanoseconds since the Unix epoch in lower-case hex
/// (0 before it), "-", and a per-process number in lower-case hex.
std::string default_install_id();
/// The nine default life domains.
std::vector<LifeDomain> default_life_domains();

/// The fresh configuration used while config.json does not exist; a new
/// installation id on every call.
AppConfig default_app_config();

// ---- reading and writing ----------------------------------------------------

/// Reads config.json's text; errors carry " at line L column C".
Result<AppConfig> deserialize_app_config(std::string_view text);
/// Reads a JSON object value (same rules, no position in errors).
Result<AppConfig> deserialize_app_config(const nlohmann::json& value);
/// Pretty JSON text, keys in declaration order, nothing after the last brace.
std::string serialize_app_config(const AppConfig& config);
/// The same members as a value tree (object keys sorted).
nlohmann::json app_config_to_value(const AppConfig& config);

// ---- values derived from a record (no disk access, no failure) ---------------

/// The vault's written notes.
std::filesystem::path notes_dir(const AppConfig& config);
/// The root of the per-identity asset folders.
std::filesystem::path registry_dir(const AppConfig& config);
/// The first identity whose id equals active_identity_id; none otherwise.
/// Points into config.identities.
const Identity* find_active_identity(const AppConfig& config);
/// The feature switches in force for an edition word ("quillmere",
/// "tallyhandai", "vedavareviz", ...).
AppFeatures features_for_brand(const AppConfig& config, std::string_view brand);
/// The feature switches in force for this build's edition.
AppFeatures effective_features(const AppConfig& config);
/// The permission mode of dreamer runs: the stored text, or "auto" when it is
/// none or only white space.
std::string dreamer_permission_mode(const AppConfig& config);

/// This build's edition word.
inline constexpr std::string_view kProductWord = "quillmere";
/// The product's name as its folders and messages write it.
inline constexpr std::string_view kProductName = "Quillmere";

/// Defaults of the descriptor below that are constants.
constexpr bool default_true() {
  return true;
}
constexpr std::uint32_t default_schedule_hour() {
  return 23;
}

}  // namespace app_config
}  // namespace qm

namespace qm::codec {

template <>
struct Describe<AppConfig> {
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto fields = std::make_tuple(
      field("onboarding_complete", &AppConfig::onboarding_complete),
      field("onboarding_step", &AppConfig::onboarding_step),
      field("quillmere_path", &AppConfig::quillmere_path).default_value(),
      field("notes_path_override", &AppConfig::notes_path_override).default_value(),
      field("registry_path_override", &AppConfig::registry_path_override).default_value(),
      field("media_path_override", &AppConfig::media_path_override).default_value(),
      field("vault_path", &AppConfig::vault_path).default_value(),
      field("selected_assets", &AppConfig::selected_assets),
      field("photos_permission_granted", &AppConfig::photos_permission_granted),
      field("full_disk_access_granted", &AppConfig::full_disk_access_granted),
      field("active_tab", &AppConfig::active_tab).default_with(&app_config::default_active_tab),
      field("journal_path", &AppConfig::journal_path).default_value(),
      field("whisper_model", &AppConfig::whisper_model)
          .default_with(&app_config::default_speech_model),
      field("whisper_language", &AppConfig::whisper_language)
          .default_with(&app_config::default_speech_language),
      field("whisper_translate", &AppConfig::whisper_translate).default_value(),
      field("whisper_initial_prompt", &AppConfig::whisper_initial_prompt).default_value(),
      field("whisper_model_base_url", &AppConfig::whisper_model_base_url)
          .default_value()
          .skip_if_none(),
      field("vlm_model", &AppConfig::vlm_model).default_with(&app_config::default_vision_model),
      field("vlm_model_pull_consent", &AppConfig::vlm_model_pull_consent).default_value(),
      field("media_folders", &AppConfig::media_folders).default_value(),
      field("claude_schedule_hour", &AppConfig::claude_schedule_hour)
          .default_with(&app_config::default_schedule_hour),
      field("last_claude_run_date", &AppConfig::last_claude_run_date).default_value(),
      field("audio_input_device", &AppConfig::audio_input_device).default_value(),
      field("identities", &AppConfig::identities).default_value(),
      field("active_identity_id", &AppConfig::active_identity_id).default_value(),
      field("cloud_sources", &AppConfig::cloud_sources).default_value(),
      field("device_sources", &AppConfig::device_sources).default_value(),
      field("known_accounts", &AppConfig::known_accounts).default_value(),
      field("current_account_token", &AppConfig::current_account_token).default_value(),
      field("current_account_id", &AppConfig::current_account_id).default_value(),
      field("life_assets_migrated", &AppConfig::life_assets_migrated).default_value(),
      field("completed_migrations", &AppConfig::completed_migrations).default_value(),
      field("show_hidden_photos", &AppConfig::show_hidden_photos).default_value(),
      field("life_domains", &AppConfig::life_domains)
          .default_with(&app_config::default_life_domains),
      field("time_rollups_enabled", &AppConfig::time_rollups_enabled).default_value(),
      field("time_log_editor", &AppConfig::time_log_editor)
          .default_with(&app_config::default_time_log_editor),
      field("auto_delete_recording_after_transcription",
            &AppConfig::auto_delete_recording_after_transcription)
          .default_value(),
      field("vault_sync_commit", &AppConfig::vault_sync_commit)
          .default_with(&app_config::default_true),
      field("vault_sync_push", &AppConfig::vault_sync_push).default_value(),
      field("gpu_only_transcription", &AppConfig::gpu_only_transcription).default_value(),
      field("cpu_only_transcription", &AppConfig::cpu_only_transcription).default_value(),
      field("use_apple_speech_beta", &AppConfig::use_apple_speech_beta).default_value(),
      field("breadcrumb_sources", &AppConfig::breadcrumb_sources).default_value(),
      field("features", &AppConfig::features).default_value(),
      field("triage_enabled", &AppConfig::triage_enabled).default_value(),
      field("triage_model", &AppConfig::triage_model)
          .default_with(&app_config::default_triage_model),
      field("triage_auto_reminders", &AppConfig::triage_auto_reminders).default_value(),
      field("gpu_budget_gb", &AppConfig::gpu_budget_gb).default_value(),
      field("install_id", &AppConfig::install_id).default_with(&app_config::default_install_id),
      field("claude_backend", &AppConfig::claude_backend).default_value(),
      field("agent_harness", &AppConfig::agent_harness).default_value(),
      field("agent_harness_chosen", &AppConfig::agent_harness_chosen).default_value(),
      field("claude_ollama_model", &AppConfig::claude_ollama_model)
          .alias("ollama_model")
          .default_with(&app_config::default_cloud_model),
      field("use_local_claude", &AppConfig::use_local_claude).default_value().skip_if_false(),
      field("vlm_backend", &AppConfig::vlm_backend).default_value(),
      field("claude_swiftlm_model", &AppConfig::claude_swiftlm_model)
          .alias("swiftlm_llm_model")
          .default_value(),
      field("processing_policy", &AppConfig::processing_policy).default_value(),
      field("dreamer_permission_mode", &AppConfig::dreamer_permission_mode).default_value(),
      field("tallyhand_asks", &AppConfig::tallyhand_asks).default_value(),
      field("locale", &AppConfig::locale).default_value().skip_if_none(),
      field("life_films", &AppConfig::life_films).default_with(&app_config::default_true));
};

}  // namespace qm::codec
