#pragma once
// The daemon's client of the local model server's HTTP API: the installed and
// the loaded models, text from a model (with images for captions, with a JSON
// schema for triage), unloading a model and pulling one with progress events.
// Each request carries the time limit that belongs to it; nothing is retried
// and nothing is logged here: callers decide and log with their own context.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "records/local_model_records.hpp"
#include "utils/http_client.hpp"

namespace qm::ollama_client {

/// A pull in flight through one client.
struct PullProgress {
  std::string model;
  std::string status = "starting";
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  double percent = 0;
};

/// The pulls a client has started and that have not succeeded yet.
struct PullRegistry {
  std::mutex mutex;
  std::map<std::string, PullProgress, std::less<>> pulls;
};

class OllamaClient {
 public:
  /// `base_url` has no trailing slash ("http://localhost:21434").
  explicit OllamaClient(std::string base_url);

  const std::string& base_url() const { return base_url_; }

  /// Whether GET /api/version answers with a success status.
  bool is_available() const;
  /// The installed models' names, in the server's order.
  Result<std::vector<std::string>> list_models() const;
  /// The models loaded in memory.
  Result<std::vector<local_model_records::PsModelInfo>> list_running_models() const;
  /// Text from a model, with images (standard base64) for a caption; 600 s limit.
  Result<std::string> generate(std::string_view model, std::string_view prompt,
                               const std::vector<std::string>& images) const;
  /// Text that follows the JSON schema `format`; 60 s limit.
  Result<std::string> generate_structured(std::string_view model, std::string_view prompt,
                                          const nlohmann::json& format) const;
  /// Asks the server to drop a model from memory at once; 30 s limit.
  Status unload_model(std::string_view model) const;
  /// Pulls a model, reporting "model-download-progress" events of `kind` for
  /// each progress line. A second pull of a model this client is pulling
  /// succeeds at once. No time limit.
  Status pull_model(std::string_view model, std::string_view kind) const;

  /// The pulls in flight (a copy).
  std::vector<PullProgress> pulls() const;

 private:
  std::string base_url_;
  std::shared_ptr<PullRegistry> pulls_ = std::make_shared<PullRegistry>();
};

using http_client::status_text;

}  // namespace qm::ollama_client
