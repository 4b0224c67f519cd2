#pragma once
// The small settings records of config.json: feature switches, life domains,
// the per-kind power policy, the bookkeeping edition's ask silencing, and the
// engine choices.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "codec/describe.hpp"

namespace qm {

/// When a kind of background work may run, judged against the power state.
enum class PowerPolicy : std::uint8_t { Always, HighPowerOnly, AcOnly, Manual };

/// The local model server that makes photo captions.
enum class VlmBackend : std::uint8_t { Ollama, Swiftlm };

/// Where the agent's model runs.
enum class ClaudeBackend : std::uint8_t { Anthropic, OllamaLocal, OllamaCloud, SwiftlmLocal };

/// Which agent program runs agent work.
enum class AgentHarnessKind : std::uint8_t { Claude, Codex };

/// Ten capture and processing switches; an absent key is false.
struct AppFeatures {
  bool capture_voice_memos = false;
  bool capture_photos = false;
  bool capture_videos = false;
  bool capture_time_logs = false;
  bool capture_breadcrumbs = false;
  bool transcribe_audio = false;
  bool caption_photos = false;
  bool generate_rollups = false;
  bool time_reporting = false;
  bool claude_code = false;

  bool operator==(const AppFeatures&) const = default;
};

/// One area of life that assets are tagged with.
struct LifeDomain {
  std::string name;
  std::string description;
  std::string check_in;
  std::string icon;

  bool operator==(const LifeDomain&) const = default;
};

/// A power policy for each kind of background work.
struct ProcessingPolicy {
  PowerPolicy vlm_captioning = PowerPolicy::HighPowerOnly;
  PowerPolicy voice_transcription = PowerPolicy::Always;
  PowerPolicy triage = PowerPolicy::Always;
  PowerPolicy llm_dreamer = PowerPolicy::Manual;

  bool operator==(const ProcessingPolicy&) const = default;
};

/// Whether the after-close favour ask of the bookkeeping edition is off.
struct TallyhandAsks {
  bool silenced = false;
  std::optional<std::string> silenced_at;
  std::optional<std::string> silenced_reason;

  bool operator==(const TallyhandAsks&) const = default;
};

namespace config_settings {

/// The CamelCase name of a backend, as log lines show it ("OllamaLocal").
std::string_view backend_log_name(ClaudeBackend backend);

// Each policy key takes its own default when absent: default_value() gives
// the member's value-initialised form, so these use the record's defaults.
constexpr PowerPolicy policy_high_power_only() {
  return PowerPolicy::HighPowerOnly;
}
constexpr PowerPolicy policy_always() {
  return PowerPolicy::Always;
}
constexpr PowerPolicy policy_manual() {
  return PowerPolicy::Manual;
}

}  // namespace config_settings
}  // namespace qm

namespace qm::codec {

template <>
struct DescribeEnum<PowerPolicy> {
  static constexpr std::string_view name = "PowerPolicy";
  static constexpr bool single_key_map_form = true;
  static constexpr auto values = std::to_array<EnumValue<PowerPolicy>>({
      {PowerPolicy::Always, "always"},
      {PowerPolicy::HighPowerOnly, "high_power_only"},
      {PowerPolicy::AcOnly, "ac_only"},
      {PowerPolicy::Manual, "manual"},
  });
};

template <>
struct DescribeEnum<VlmBackend> {
  static constexpr std::string_view name = "VlmBackend";
  static constexpr bool single_key_map_form = true;
  static constexpr auto values = std::to_array<EnumValue<VlmBackend>>({
      {VlmBackend::Ollama, "ollama"},
      {VlmBackend::Swiftlm, "swiftlm"},
  });
};

template <>
struct DescribeEnum<ClaudeBackend> {
  static constexpr std::string_view name = "ClaudeBackend";
  static constexpr bool single_key_map_form = true;
  static constexpr auto values = std::to_array<EnumValue<ClaudeBackend>>({
      {ClaudeBackend::Anthropic, "anthropic"},
      {ClaudeBackend::OllamaLocal, "ollama_local"},
      {ClaudeBackend::OllamaCloud, "ollama_cloud"},
      {ClaudeBackend::SwiftlmLocal, "swiftlm_local"},
  });
};

template <>
struct DescribeEnum<AgentHarnessKind> {
  static constexpr std::string_view name = "AgentHarnessKind";
  static constexpr bool single_key_map_form = true;
  static constexpr auto values = std::to_array<EnumValue<AgentHarnessKind>>({
      {AgentHarnessKind::Claude, "claude"},
      {AgentHarnessKind::Codex, "codex"},
  });
};

template <>
struct Describe<AppFeatures> {
  static constexpr std::string_view name = "AppFeatures";
  static constexpr auto fields = std::make_tuple(
      field("capture_voice_memos", &AppFeatures::capture_voice_memos).default_value(),
      field("capture_photos", &AppFeatures::capture_photos).default_value(),
      field("capture_videos", &AppFeatures::capture_videos).default_value(),
      field("capture_time_logs", &AppFeatures::capture_time_logs).default_value(),
      field("capture_breadcrumbs", &AppFeatures::capture_breadcrumbs).default_value(),
      field("transcribe_audio", &AppFeatures::transcribe_audio).default_value(),
      field("caption_photos", &AppFeatures::caption_photos).default_value(),
      field("generate_rollups", &AppFeatures::generate_rollups).default_value(),
      field("time_reporting", &AppFeatures::time_reporting).default_value(),
      field("claude_code", &AppFeatures::claude_code).default_value());
};

template <>
struct Describe<LifeDomain> {
  static constexpr std::string_view name = "LifeDomain";
  static constexpr auto fields = std::make_tuple(
      field("name", &LifeDomain::name), field("description", &LifeDomain::description),
      field("check_in", &LifeDomain::check_in), field("icon", &LifeDomain::icon).default_value());
};

template <>
struct Describe<ProcessingPolicy> {
  static constexpr std::string_view name = "ProcessingPolicy";
  static constexpr auto fields = std::make_tuple(
      field("vlm_captioning", &ProcessingPolicy::vlm_captioning)
          .default_with(&config_settings::policy_high_power_only),
      field("voice_transcription", &ProcessingPolicy::voice_transcription)
          .default_with(&config_settings::policy_always),
      field("triage", &ProcessingPolicy::triage).default_with(&config_settings::policy_always),
      field("llm_dreamer", &ProcessingPolicy::llm_dreamer)
          .default_with(&config_settings::policy_manual));
};

template <>
struct Describe<TallyhandAsks> {
  static constexpr std::string_view name = "TallyhandAsks";
  static constexpr auto fields =
      std::make_tuple(field("silenced", &TallyhandAsks::silenced).default_value(),
                      field("silenced_at", &TallyhandAsks::silenced_at).default_value(),
                      field("silenced_reason", &TallyhandAsks::silenced_reason).default_value());
};

}  // namespace qm::codec
