#pragma once
// The model settings recommended for a machine by its memory and
// architecture (POST /defaults/recommend); an empty text where nothing is
// recommended.

#include <cstdint>
#include <string>

#include "codec/describe.hpp"
#include "models/config_settings.hpp"
#include "records/support_records.hpp"

namespace qm::recommended_defaults {

struct RecommendedDefaults {
  ClaudeBackend claude_backend = ClaudeBackend::Anthropic;
  std::string claude_ollama_model;
  std::string claude_swiftlm_model;
  std::string triage_model;
  VlmBackend vlm_backend = VlmBackend::Ollama;
  std::string vlm_model;
  std::string whisper_model;
  friend bool operator==(const RecommendedDefaults&, const RecommendedDefaults&) = default;
};

/// The recommendation by size class: below 9 GB, 9 to 16, 17 to 32, 33 to 48, 49 and more.
RecommendedDefaults recommend(std::uint32_t ram_gb, support_records::MachineArch arch);

}  // namespace qm::recommended_defaults

namespace qm::codec {

template <>
struct Describe<recommended_defaults::RecommendedDefaults> {
  using R = recommended_defaults::RecommendedDefaults;
  static constexpr std::string_view name = "RecommendedDefaults";
  static constexpr auto fields = std::make_tuple(
      field("claude_backend", &R::claude_backend),
      field("claude_ollama_model", &R::claude_ollama_model),
      field("claude_swiftlm_model", &R::claude_swiftlm_model),
      field("triage_model", &R::triage_model), field("vlm_backend", &R::vlm_backend),
      field("vlm_model", &R::vlm_model), field("whisper_model", &R::whisper_model));
};

}  // namespace qm::codec
