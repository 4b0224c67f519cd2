#pragma once
// The vision model behind photo captions: the local model server or a
// SwiftLM server. The caption worker holds one client for a job and asks it
// three things: which models are installed, to fetch a missing model in the
// background, and to describe one picture.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "integrations/ollama_client.hpp"
#include "integrations/swiftlm_client.hpp"

namespace qm::vision_model_client {

enum class Backend { Ollama, SwiftLm };

struct VisionModelClient {
  Backend backend = Backend::Ollama;
  std::shared_ptr<const ollama_client::OllamaClient> ollama;  // Ollama only
  std::optional<swiftlm_client::SwiftLmClient> swiftlm;       // SwiftLM only
};

/// A client around a shared model-server client.
VisionModelClient ollama_backend(std::shared_ptr<const ollama_client::OllamaClient> client);
/// A SwiftLM client for its base address ("http://127.0.0.1:5413").
VisionModelClient swiftlm_backend(std::string base_url);
/// The chosen backend for its address; the other address is dropped.
VisionModelClient make_backend(bool use_swiftlm, const std::string& ollama_url,
                               const std::string& swiftlm_url);
/// "http://127.0.0.1:" and SwiftLM's port (5413 unless the setting moves it).
std::string swiftlm_base_url();

/// "ollama" or "swiftlm", as the log lines name the backend.
std::string_view backend_word(const VisionModelClient& client);

/// The installed models; none for SwiftLM, which has no list (no request is
/// sent). The model server's errors pass through unchanged.
Result<std::optional<std::vector<std::string>>> list_models(const VisionModelClient& client);

/// Starts a background pull of the model on the model server and answers
/// true; SwiftLM starts nothing and answers false. The pull's outcome is only
/// logged.
bool spawn_auto_pull(const VisionModelClient& client, std::string model);

/// The description of one picture (standard base64) from the model.
Result<std::string> describe_image(const VisionModelClient& client, std::string_view model,
                                   std::string_view image_base64, std::string_view prompt);

}  // namespace qm::vision_model_client
