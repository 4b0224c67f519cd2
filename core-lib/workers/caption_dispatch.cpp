/*
 * Turns one caption request into a job outcome. The worker closure picks backend and ports on each
 * call, and dispatch loads the configuration, runs the worker and passes a failure's text to
 * classify_error. The rules match on pieces of error text alone, so the wording of errors in
 * caption_worker is a contract with this code: rewording one can turn a skipped job into a failed
 * one.
 */
#include "workers/caption_dispatch.hpp"

#include <mutex>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "integrations/ollama_client.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "integrations/vision_model_client.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"
#include "utils/port_file.hpp"
#include "workers/caption_worker.hpp"

namespace qm::caption_dispatch {
using gpu_job::JobOutcome;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("caption_dispatch");
  return l;
}

}  // namespace

CaptionWorker make_worker(std::shared_ptr<EventEmitter> events) {
  // One model-server client is kept while the server keeps its port; a server
  // started again on another port (its port file says so) gets a new client.
  struct ClientCache {
    std::mutex mutex;
    std::shared_ptr<const ollama_client::OllamaClient> client;
  };
  // Copies of the returned std::function share this one cache, because the closure holds a pointer
  // to it and not the cache itself.
  auto cache = std::make_shared<ClientCache>();
  return [events = std::move(events), cache](const std::filesystem::path& asset,
                                             const AppConfig& config) -> Result<nlohmann::json> {
    std::shared_ptr<const ollama_client::OllamaClient> ollama;
    // With SwiftLM `ollama` stays null, and that null is what selects the SwiftLM backend below.
    if (config.vlm_backend != VlmBackend::Swiftlm) {
      auto url = ollama_sidecar::base_url();
      // The lock covers only the comparison and the swap. The job keeps its own shared pointer, so
      // a client replaced by another call lives on until this job is done with it.
      std::lock_guard lock(cache->mutex);
      if (!cache->client || cache->client->base_url() != url)
        cache->client = std::make_shared<const ollama_client::OllamaClient>(url);
      ollama = cache->client;
    }
    auto client = ollama ? vision_model_client::ollama_backend(ollama)
                         : vision_model_client::swiftlm_backend(vision_model_client::swiftlm_base_url());
    auto port =
        port_file::read_port(port_file::path()).value_or(caption_worker::kFallbackPhotoLinkPort);
    return caption_worker::caption_asset(asset, config.vlm_model, client, *events, port);
  };
}

JobOutcome dispatch(const std::filesystem::path& asset, const CaptionWorker& worker,
                    const gpu_job::JobReport& report) {
  // Loaded for each job, so a changed model or backend applies from the next request on.
  auto config = config_service::load_config();
  if (!config) {
    logger()->error("VLM dispatch: failed to load config: {}", config.error().display());
    return JobOutcome::failed("config load: " + config.error().display());
  }
  auto status = worker(asset, *config);
  if (status) {
    logger()->info("GPU scheduler: VLM completed {}", asset.string());
    if (report.registry && report.events) {
      gpu_job::update_index_for_file(report, asset);
      report.events->emit("asset-status-updated", std::move(*status));
    }
    return JobOutcome::success();
  }
  std::string reason = status.error().message();
  logger()->warn("GPU scheduler: VLM failed {}: {}", asset.string(), reason);
  gpu_job::update_index_for_file(report, asset);
  return classify_error(std::move(reason));
}

bool is_fatal_error(std::string_view reason) {
  // These phrases match with exact letter case, unlike the check for an unreachable backend.
  for (std::string_view phrase :
       {"llama runner process has terminated", "Ollama API error (HTTP 500",
        "Ollama API error (HTTP 503", "connection refused", "dispatch_call timed out"})
    if (reason.contains(phrase)) return true;
  return false;
}

bool is_backend_unavailable(std::string_view reason) {
  auto lower = ascii::to_lower(reason);
  return lower.contains("ollama not available") || lower.contains("swiftlm not available");
}

// "Asset is locked" contains "locked" and becomes skipped; a text without a known phrase, such as
// "Failed to convert HEIC: ...", becomes failed.
JobOutcome classify_error(std::string reason) {
  if (is_backend_unavailable(reason)) return JobOutcome::skipped(std::move(reason));
  for (std::string_view phrase :
       {"still downloading", "no longer pending", "locked", "Failed to POST to SwiftLM",
        "SwiftLM API error", "Failed to fetch image", "Failed to fetch high-res",
        "Asset not found"})
    if (reason.contains(phrase)) return JobOutcome::skipped(std::move(reason));
  return JobOutcome::failed(std::move(reason));
}

}  // namespace qm::caption_dispatch
