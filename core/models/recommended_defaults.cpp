/*
 * Picks model names from a memory size class and one architecture test; fields that no branch sets
 * keep the record's empty text.
 */
#include "models/recommended_defaults.hpp"

namespace qm::recommended_defaults {

RecommendedDefaults recommend(std::uint32_t ram_gb, support_records::MachineArch arch) {
  // Size classes A to E.
  const int size = ram_gb < 9 ? 0 : ram_gb <= 16 ? 1 : ram_gb <= 32 ? 2 : ram_gb <= 48 ? 3 : 4;
  const bool apple = arch == support_records::MachineArch::AppleSilicon;
  RecommendedDefaults r;
  r.claude_backend = ClaudeBackend::Anthropic;
  r.whisper_model = size == 0 ? "medium" : "large-v3-turbo";
  // The smallest class gets Ollama even on Apple silicon, so the other branch sees only classes 1
  // to 4.
  if (size == 0 || !apple) {
    r.vlm_backend = VlmBackend::Ollama;
    r.vlm_model = size <= 1 ? "moondream:1.8b" : "qwen3-vl:2b";
  } else {
    r.vlm_backend = VlmBackend::Swiftlm;
    r.vlm_model = size == 1   ? "mlx-community/gemma-4-e2b-it-4bit"
                  : size == 2 ? "mlx-community/Qwen3-VL-4B-Instruct-4bit"
                              : "lmstudio-community/Qwen3-VL-8B-Instruct-MLX-4bit";
  }
  // Class 0 matches neither triage line and stays empty.
  if (size == 1) r.triage_model = apple ? "qwen3:0.6b" : "";
  if (size >= 2) r.triage_model = "qwen3:4b";
  if (size >= 1) {
    // A 32 GB machine is class 2: Apple silicon gets "gpt-oss:20b" here, other architectures
    // "gemma4:e2b".
    if (!apple || size == 1)
      r.claude_ollama_model = "gemma4:e2b";
    else
      r.claude_ollama_model = size == 2 ? "gpt-oss:20b" : size == 3 ? "gemma4:26b" : "qwen3.6:35b";
  }
  if (apple && size >= 1)
    r.claude_swiftlm_model = size == 1   ? "mlx-community/gemma-4-e2b-it-4bit"
                             : size == 2 ? "mlx-community/Qwen3-8B-4bit"
                                         : "mlx-community/Qwen3.6-35B-A3B-4bit";
  return r;
}

}  // namespace qm::recommended_defaults
