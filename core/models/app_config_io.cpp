// config.json's text and value forms, through the record codec.

#include <nlohmann/json.hpp>

#include "models/app_config.hpp"

// The codec tests a descriptor's default function pointer at run time; with
// constant pointers GCC remarks that they are never null.
#pragma GCC diagnostic ignored "-Waddress"

#include "codec/codec.hpp"

namespace qm::app_config {

Result<AppConfig> deserialize_app_config(std::string_view text) {
  return codec::from_json<AppConfig>(text);
}

Result<AppConfig> deserialize_app_config(const nlohmann::json& value) {
  return codec::from_value<AppConfig>(value);
}

std::string serialize_app_config(const AppConfig& config) {
  return codec::to_json(config, codec::JsonStyle::Pretty);
}

nlohmann::json app_config_to_value(const AppConfig& config) {
  return codec::to_value(config);
}

}  // namespace qm::app_config
