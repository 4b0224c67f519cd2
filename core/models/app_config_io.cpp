// config.json's text and value forms, through the record codec.

#include <nlohmann/json.hpp>

#include "models/app_config.hpp"

#if __has_include("codec/record_io.hpp")
#include "codec/codec.hpp"
#include "codec/record_io.hpp"
#define QM_HAVE_RECORD_IO 1
#endif

namespace qm::config {

#ifdef QM_HAVE_RECORD_IO

Result<AppConfig> deserialize_app_config(std::string_view text) {
  return codec::from_json<AppConfig>(text);
}

Result<AppConfig> deserialize_app_config(const nlohmann::json& value) {
  return codec::from_value<AppConfig>(value);
}

std::string serialize_app_config(const AppConfig& config) {
  return codec::to_json(config, codec::JsonStyle::Pretty);
}

nlohmann::json app_config_to_value(const AppConfig& config) { return codec::to_value(config); }

#else
// Until the record codec's readers and writers are merged, config.json can be
// neither read nor written; the service reports that instead of guessing.

Result<AppConfig> deserialize_app_config(std::string_view) {
  return fail("the record codec is not available in this build");
}
Result<AppConfig> deserialize_app_config(const nlohmann::json&) {
  return fail("the record codec is not available in this build");
}
std::string serialize_app_config(const AppConfig&) { return {}; }
nlohmann::json app_config_to_value(const AppConfig&) { return nlohmann::json::object(); }

#endif

}  // namespace qm::config
