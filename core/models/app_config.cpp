/*
 * Supplies the defaults of the configuration record and the values worked out from a loaded one:
 * folders, active identity, feature switches and permission mode. The single-value default
 * functions serve both the fresh record built here and the codec descriptor in the header, which
 * calls them for absent keys. The derived functions only read the record they are given, and they
 * apply fallbacks when a setting is absent or empty instead of failing.
 */
#include "models/app_config.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace qm::app_config {

std::string default_active_tab() {
  return "timeline";
}
std::string default_speech_model() {
  return "large-v3-turbo";
}
std::string default_speech_language() {
  return "auto";
}
std::string default_vision_model() {
  return "openbmb/minicpm-v4.5";
}
std::string default_time_log_editor() {
  return "obsidian";
}
std::string default_triage_model() {
  return "qwen3:4b";
}
std::string default_cloud_model() {
  return "gpt-oss:120b-cloud";
}

std::string default_install_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when made
  // unsigned, so it becomes 0.
  const std::uint64_t first = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  // The address of a local differs between processes (address-space layout
  // randomisation) and separates two ids made within one nanosecond.
  const auto second = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&first)) ^
                      std::uint64_t{0xDEADBEEF};
  return fmt::format("{:x}-{:x}", first, second);
}

std::vector<LifeDomain> default_life_domains() {
  return {
      {"Health", "Exercise, sleep, nutrition, medical appointments", "weekly", "\xF0\x9F\x92\xAA"},
      {"Social", "Friends, community, social activities", "weekly", "\xF0\x9F\x91\xA5"},
      {"Family", "Immediate and extended family relationships", "weekly",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
      {"Career", "Work projects, professional development, networking", "weekly",
       "\xF0\x9F\x92\xBC"},
      {"Hobbies", "Personal interests, creative pursuits, learning", "monthly", "\xF0\x9F\x8E\xA8"},
      {"Home", "Maintenance, improvements, organization", "monthly", "\xF0\x9F\x8F\xA0"},
      {"Finances", "Budgeting, planning, tracking expenses", "monthly", "\xF0\x9F\x92\xB0"},
      {"Business", "Side projects, freelance work, client relationships", "as_needed",
       "\xF0\x9F\x93\x8A"},
      {"Living Life", "Collecting memories, reflecting on the past, life moments", "default",
       "\xE2\x9C\xA8"},
  };
}

// Sets only the fields whose default differs from the member initialisers in the header;
// vault_sync_commit, for one, is already true there. A new field with a computed default must be
// set here and also given to the descriptor, or a fresh record and a file lacking the key will
// disagree.
AppConfig default_app_config() {
  AppConfig c;
  c.active_tab = default_active_tab();
  c.whisper_model = default_speech_model();
  c.whisper_language = default_speech_language();
  c.vlm_model = default_vision_model();
  c.life_domains = default_life_domains();
  c.time_log_editor = default_time_log_editor();
  c.triage_model = default_triage_model();
  c.install_id = default_install_id();
  c.claude_ollama_model = default_cloud_model();
  return c;
}

namespace {

// Rule shared by the Notes and Registry folders: the vault folder decides
// unless only the older vault_path is set.
bool vault_folder_decides(const AppConfig& c) {
  // With vault_path "/v" and quillmere_path empty this is false, and the folders become "/v" and
  // "/v/life-assets". With both set, quillmere_path wins. With both empty it is true, and the
  // results are the relative paths "Notes" and "Registry".
  return c.vault_path.empty() || !c.quillmere_path.empty();
}

// An override stored as an empty string counts as not set, so it falls through to the vault
// folders.
bool set_and_not_empty(const std::optional<std::string>& v) {
  return v && !v->empty();
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

}  // namespace

std::filesystem::path notes_dir(const AppConfig& c) {
  if (set_and_not_empty(c.notes_path_override)) return *c.notes_path_override;
  if (vault_folder_decides(c)) return std::filesystem::path(c.quillmere_path) / "Notes";
  return c.vault_path;
}

std::filesystem::path registry_dir(const AppConfig& c) {
  if (set_and_not_empty(c.registry_path_override)) return *c.registry_path_override;
  if (vault_folder_decides(c)) return std::filesystem::path(c.quillmere_path) / "Registry";
  return std::filesystem::path(c.vault_path) / "life-assets";
}

// The result is valid only while the record lives and its identities vector is not changed, so
// don't call this on a temporary. An active id that matches no identity gives null, just as having
// no active id does.
const Identity* find_active_identity(const AppConfig& c) {
  if (!c.active_identity_id) return nullptr;
  auto it = std::ranges::find(c.identities, *c.active_identity_id, &Identity::id);
  return it == c.identities.end() ? nullptr : &*it;
}

// Stored features replace the brand and asset rules as a whole; they are not merged with them.
// Otherwise the brand picks a fixed set, and any brand not named here derives its switches from
// selected_assets. With only "photos" selected, "quillmere" gets photos, videos, captions, rollups
// and claude_code, plus time_reporting if time_rollups_enabled is set.
AppFeatures features_for_brand(const AppConfig& c, std::string_view brand) {
  AppFeatures f;
  if (c.features) {
    f = *c.features;
  } else if (brand == "tallyhandai") {
    f.capture_photos = f.transcribe_audio = f.claude_code = true;
  } else if (brand == "coinwise" || brand == "tendwell" || brand == "leadloom" ||
             brand == "salesmith") {
    f.transcribe_audio = f.claude_code = true;
  } else {
    const bool voice = holds(c.selected_assets, "voicememos");
    const bool photos = holds(c.selected_assets, "photos");
    f.capture_voice_memos = f.transcribe_audio = voice;
    f.capture_photos = f.capture_videos = f.caption_photos = photos;
    f.capture_time_logs = holds(c.selected_assets, "timetracking");
    f.capture_breadcrumbs = holds(c.selected_assets, "breadcrumbs");
    f.generate_rollups = brand != "vedavareviz";
    f.time_reporting = c.time_rollups_enabled;
    f.claude_code = true;
  }
  // Runs after the choice above so that it also overrides stored features: this brand can't have
  // these six switches turned on from the config file. The remaining switches keep whatever was
  // chosen.
  if (brand == "vedavareviz") {
    f.capture_photos = f.capture_videos = f.capture_time_logs = false;
    f.caption_photos = f.generate_rollups = f.time_reporting = false;
  }
  return f;
}

AppFeatures effective_features(const AppConfig& c) {
  return features_for_brand(c, kProductWord);
}

std::string dreamer_permission_mode(const AppConfig& c) {
  // Trimming serves only the emptiness test; a text with content is returned exactly as stored,
  // with any surrounding spaces.
  if (!c.dreamer_permission_mode || unicode::trim_white_space(*c.dreamer_permission_mode).empty()) {
    return "auto";
  }
  return *c.dreamer_permission_mode;
}

}  // namespace qm::app_config
