#include "daemon/caption_dispatch.hpp"

#include <mutex>

#include "integrations/ollama_sidecar.hpp"
#include "integrations/vision_model_client.hpp"
#include "utils/port_file.hpp"
#include "workers/caption_worker.hpp"

namespace qm::caption_dispatch {

CaptionWorker caption_worker(const std::shared_ptr<DaemonState>& state) {
  // One model-server client is kept while the server keeps its port; a server
  // started again on another port (its port file says so) gets a new client.
  struct ClientCache {
    std::mutex mutex;
    std::shared_ptr<const ollama_client::OllamaClient> client;
  };
  auto cache = std::make_shared<ClientCache>();
  return [state, cache](const std::filesystem::path& asset,
                        const AppConfig& config) -> Result<nlohmann::json> {
    std::shared_ptr<const ollama_client::OllamaClient> ollama;
    if (config.vlm_backend != VlmBackend::Swiftlm) {
      auto url = ollama_sidecar::base_url();
      std::lock_guard lock(cache->mutex);
      if (!cache->client || cache->client->base_url() != url)
        cache->client = std::make_shared<const ollama_client::OllamaClient>(url);
      ollama = cache->client;
    }
    auto client =
        ollama ? vision_model_client::ollama_backend(ollama)
               : vision_model_client::swiftlm_backend(vision_model_client::swiftlm_base_url());
    auto port =
        port_file::read_port(port_file::path()).value_or(caption_worker::kFallbackPhotoLinkPort);
    return caption_worker::caption_asset(asset, config.vlm_model, client, *state->events, port);
  };
}

}  // namespace qm::caption_dispatch
