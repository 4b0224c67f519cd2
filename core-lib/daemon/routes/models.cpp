#include "daemon/routes/models.hpp"

#include "integrations/speech_model_files.hpp"
#include "models/speech_models.hpp"
#include "records/route_answer_records.hpp"
#include "records/speech_model_records.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_models {

http::Response whisper_status_route(routes::RouteContext&, const http::Request&) {
  auto config = config_service::load_config();
  if (!config)
    return http::json_answer(route_answer_records::FailureAnswer{
        false, "config load failed: " + config.error().display()});
  speech_model_records::WhisperModelStatus status;
  status.model = config->whisper_model;
  if (auto dir = speech_model_files::models_dir()) {
    auto ready = speech_models::model_ready(status.model, *dir);
    status.ready = ready && *ready;
  }
  auto bytes = speech_model_files::model_bytes(status.model);
  status.bytes_present = bytes.present;
  status.bytes_expected = bytes.expected;
  return http::json_answer(status);
}

}  // namespace qm::routes_models
