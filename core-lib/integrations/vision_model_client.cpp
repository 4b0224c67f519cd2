/*
 * Routes each request about a vision model to one of two servers, chosen by the backend tag in the
 * client value. The builders set the tag together with the one member that belongs to it, and the
 * calls below follow that member without a check, so a client put together by hand must keep the
 * two in step.
 */
#include "integrations/vision_model_client.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "integrations/swiftlm_sidecar.hpp"
#include "utils/task_pool.hpp"

namespace qm::vision_model_client {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("vision_model_client");
  return l;
}

}  // namespace

VisionModelClient ollama_backend(std::shared_ptr<const ollama_client::OllamaClient> client) {
  return VisionModelClient{Backend::Ollama, std::move(client), std::nullopt};
}

VisionModelClient swiftlm_backend(std::string base_url) {
  return VisionModelClient{Backend::SwiftLm, nullptr,
                           swiftlm_client::SwiftLmClient(std::move(base_url))};
}

VisionModelClient make_backend(bool use_swiftlm, const std::string& ollama_url,
                               const std::string& swiftlm_url) {
  if (use_swiftlm) return swiftlm_backend(swiftlm_url);
  return ollama_backend(std::make_shared<const ollama_client::OllamaClient>(ollama_url));
}

std::string swiftlm_base_url() {
  return fmt::format("http://127.0.0.1:{}", swiftlm_sidecar::port());
}

std::string_view backend_word(const VisionModelClient& client) {
  return client.backend == Backend::SwiftLm ? "swiftlm" : "ollama";
}

Result<std::optional<std::vector<std::string>>> list_models(const VisionModelClient& client) {
  // A success without a list, which callers can tell apart from a list that is empty.
  if (client.backend == Backend::SwiftLm) return std::nullopt;
  auto listed = client.ollama->list_models();
  if (!listed) return std::unexpected(std::move(listed.error()));
  return std::optional<std::vector<std::string>>(std::move(*listed));
}

bool spawn_auto_pull(const VisionModelClient& client, std::string model) {
  if (client.backend == Backend::SwiftLm) return false;
  // The task holds its own share of the model-server client and its own model name, so it may
  // outlive the caller's client. The true below says only that the pull was handed over.
  task_pool::spawn([ollama = client.ollama, model = std::move(model)] {
    task_pool::BlockingSection long_running;
    if (auto pulled = ollama->pull_model(model, "vlm"); !pulled)
      logger()->warn("VLM: background pull of '{}' failed: {}", model, pulled.error().display());
  });
  return true;
}

Result<std::string> describe_image(const VisionModelClient& client, std::string_view model,
                                   std::string_view image_base64, std::string_view prompt) {
  if (client.backend == Backend::SwiftLm)
    return swiftlm_client::chat_completion(*client.swiftlm, model, image_base64, prompt);
  // generate takes a list of pictures, so the one picture is copied into it.
  return client.ollama->generate(model, prompt, {std::string(image_base64)});
}

}  // namespace qm::vision_model_client
