#pragma once
// A config.json for tests that write into a vault: the vault folder and one
// active identity "me".

#include <filesystem>

#include <gtest/gtest.h>

#include "models/app_config.hpp"
#include "utils/config_service.hpp"

namespace qm::test {

inline void write_vault_config(const std::filesystem::path& vault) {
  auto config = app_config::default_app_config();
  config.quillmere_path = vault.string();
  config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
  config.active_identity_id = "me";
  ASSERT_TRUE(config_service::write_config_file(config));
  config_service::invalidate_cache();
}

/// A vault that transcribes with the speech stand-in's model "test": both
/// voice switches on, `identity` active.
inline AppConfig transcribing_vault_config(
    const std::filesystem::path& vault,
    const Identity& identity = Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt}) {
  auto config = app_config::default_app_config();
  config.quillmere_path = vault.string();
  config.identities.push_back(identity);
  config.active_identity_id = identity.id;
  config.whisper_model = "test";
  AppFeatures features;
  features.transcribe_audio = true;
  features.capture_voice_memos = true;
  config.features = features;
  return config;
}

}  // namespace qm::test
