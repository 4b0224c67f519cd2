/*
 * Gives backends their log names, which differ from the snake_case JSON values.
 */
#include "models/config_settings.hpp"

namespace qm::config_settings {

std::string_view backend_log_name(ClaudeBackend backend) {
  switch (backend) {
    case ClaudeBackend::Anthropic:
      return "Anthropic";
    case ClaudeBackend::OllamaLocal:
      return "OllamaLocal";
    case ClaudeBackend::OllamaCloud:
      return "OllamaCloud";
    case ClaudeBackend::SwiftlmLocal:
      return "SwiftlmLocal";
  }
  // Reached only by a value outside the four enumerators.
  return "Anthropic";
}

}  // namespace qm::config_settings
