/*
 * Reports how much of the configured speech model is on disk and starts its download on request.
 * Both handlers load the config per call, so a changed model name counts from the next request,
 * and both use the same status snapshot. The prefetch takes that snapshot before it starts its
 * thread, so the byte counts it returns do not follow the new download; polling the status route
 * does.
 */
#include "daemon/routes/models.hpp"

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "integrations/speech_model_files.hpp"
#include "utils/thread_set.hpp"
#include "models/speech_models.hpp"
#include "records/route_answer_records.hpp"
#include "records/speech_model_records.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_models {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("models_routes");
  return instance;
}

speech_model_records::WhisperModelStatus model_status(const std::string& model) {
  speech_model_records::WhisperModelStatus status;
  status.model = model;
  if (auto dir = speech_model_files::models_dir()) {
    auto ready = speech_models::model_ready(status.model, *dir);
    // A readiness check that fails counts as not ready, so an unreadable model leads to a download
    // attempt and not to an error. Without a models folder the field keeps its default.
    status.ready = ready && *ready;
  }
  auto bytes = speech_model_files::model_bytes(status.model);
  status.bytes_present = bytes.present;
  status.bytes_expected = bytes.expected;
  return status;
}

http::Response config_failure(const Error& error) {
  return http::json_answer(
      route_answer_records::FailureAnswer{false, "config load failed: " + error.display()});
}

}  // namespace

http::Response whisper_status_route(routes::RouteContext&, const http::Request&) {
  auto config = config_service::load_config();
  if (!config) return config_failure(config.error());
  return http::json_answer(model_status(config->whisper_model));
}

http::Response whisper_prefetch_route(routes::RouteContext&, const http::Request&) {
  auto config = config_service::load_config();
  if (!config) return config_failure(config.error());
  const std::string model = config->whisper_model;
  auto status = model_status(model);
  // This is the exact opposite of "ready". It says that this call launched a thread, so a second
  // prefetch made while the model is still not ready also answers "started" true.
  const bool start = !status.ready;
  if (start) {
    // Downloads of the model meet at the download lock: one runs, the
    // others find the file present.
    thread_set::daemon_threads().start("whisper-prefetch", [model](std::stop_token) {
      // The lambda owns a copy of the model name, since the handler returns while the download is
      // still running. The outcome reaches the log alone.
      auto fetched = speech_model_files::ensure_model_downloaded(model);
      if (fetched)
        logger()->info("models/whisper/prefetch: '{}' ready at {}", model, fetched->string());
      else
        logger()->warn("models/whisper/prefetch: '{}' failed: {}", model, fetched.error().display());
    });
  }
  // An unknown total size goes out as an explicit null, so the key "bytes_expected" is present in
  // both cases.
  nlohmann::json answer{{"ok", true},
                        {"model", model},
                        {"ready", status.ready},
                        {"started", start},
                        {"bytes_present", status.bytes_present},
                        {"bytes_expected", status.bytes_expected ? nlohmann::json(*status.bytes_expected)
                                                                 : nlohmann::json(nullptr)}};
  return http::Response::json(codec::write_json_value(answer));
}

}  // namespace qm::routes_models
