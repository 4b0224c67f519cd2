/*
 * Answers single configuration values by loading the whole record through load_config on each
 * call, so the caching and change detection of that load apply to these lookups too.
 */
#include "utils/config_lookups.hpp"

#include "utils/config_service.hpp"

namespace qm::config_service {

std::optional<std::string> quillmere_path() {
  auto cfg = load_config();
  if (!cfg || cfg->quillmere_path.empty()) return std::nullopt;
  return cfg->quillmere_path;
}

std::optional<std::string> active_identity_id() {
  auto cfg = load_config();
  if (!cfg) return std::nullopt;
  return cfg->active_identity_id;
}

bool voice_memo_capture_enabled() {
  auto cfg = load_config();
  return cfg && app_config::effective_features(*cfg).capture_voice_memos;
}

}  // namespace qm::config_service
