#include "daemon/routes/models.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"
#include "integrations/speech_model_files.hpp"
#include "models/speech_models.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_models {
namespace {

struct WhisperModelStatus {
  bool ok = true;
  std::string model;
  bool ready = false;
  std::uint64_t bytes_present = 0;
  std::optional<std::uint64_t> bytes_expected;
};

struct RouteFailure {
  bool ok = false;
  std::string error;
};

}  // namespace
}  // namespace qm::routes_models

template <>
struct qm::codec::Describe<qm::routes_models::WhisperModelStatus> {
  using S = qm::routes_models::WhisperModelStatus;
  static constexpr std::string_view name = "WhisperModelStatus";
  static constexpr auto fields = std::make_tuple(
      field("ok", &S::ok), field("model", &S::model), field("ready", &S::ready),
      field("bytes_present", &S::bytes_present), field("bytes_expected", &S::bytes_expected));
};

template <>
struct qm::codec::Describe<qm::routes_models::RouteFailure> {
  using S = qm::routes_models::RouteFailure;
  static constexpr std::string_view name = "RouteFailure";
  static constexpr auto fields = std::make_tuple(field("ok", &S::ok), field("error", &S::error));
};

namespace qm::routes_models {

http::Response whisper_status_route() {
  auto config = config_service::load_config();
  if (!config)
    return http::Response::json(
        codec::to_json(RouteFailure{false, "config load failed: " + config.error().display()}));
  WhisperModelStatus status;
  status.model = config->whisper_model;
  if (auto dir = speech_model_files::models_dir()) {
    auto ready = speech_models::whisper_model_ready(status.model, *dir);
    status.ready = ready && *ready;
  }
  auto bytes = speech_model_files::model_bytes(status.model);
  status.bytes_present = bytes.present;
  status.bytes_expected = bytes.expected;
  return http::Response::json(codec::to_json(status));
}

}  // namespace qm::routes_models
