/*
 * Turns the vault's queued refusals into question cards, one call per pass. Config, vault path,
 * queue file and questions folder are checked in that order, and the first one lacking ends the
 * pass with 0.
 */
#include "workers/round_permissions_watch.hpp"

#include "base/log.hpp"
#include "services/agents/round_permissions.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"

namespace qm::round_permissions_watch {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  // Fetched on first use and kept for later passes.
  static const auto l = log::get("round_permissions");
  return l;
}

}  // namespace

std::size_t pass() {
  auto config = config_service::load_config();
  if (!config || config->quillmere_path.empty()) return 0;
  const fs::path vault = config->quillmere_path;
  if (file_text::is_missing(round_permissions::queue_path(vault))) return 0;
  const auto questions = vault_paths::questions_dir(*config);
  // Checked after the queue, so a vault with nothing refused does not log this warning on each
  // pass.
  if (!questions) {
    logger()->warn("round permissions: no active identity, so no questions folder; refusals stay queued");
    return 0;
  }
  const std::size_t raised =
      round_permissions::raise_card(vault, *questions, i18n::locale_or_english(config->locale.value_or("")));
  if (raised > 0)
    logger()->info("round permissions: {} new card(s) asking whether rounds may do what they were refused", raised);
  return raised;
}

}  // namespace qm::round_permissions_watch
