/*
 * Maps the configured vault to its cache folder, and the active identity to the folders that hold
 * its media and questions. vault_cache_dir turns the vault's root into a single folder name with
 * vault_key, moves an older index there once per process and creates the folder for its owner
 * only; agent_cwd builds on it. The identity functions load the configuration on each call and
 * answer none or an empty list when it gives no identity.
 */
#include "utils/vault_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "models/app_config.hpp"
#include "utils/config_service.hpp"
#include "utils/dated_paths.hpp"
#include "utils/system.hpp"
#include "utils/user_dirs.hpp"

namespace qm::vault_paths {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("vault_paths");
  return l;
}

// Follows links, so a dangling link counts as absent, as does a path whose status can't be read.
bool exists_followed(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

std::string vault_key(std::string_view path_text, KeyRule rule) {
  std::string key(path_text);
  // Trailing slashes go before the replacement; otherwise "/home/ann/Vault/" would end in '_' and
  // get another key than "/home/ann/Vault". Both give "_home_ann_Vault", while "/" alone gives an
  // empty key.
  while (!key.empty() && key.back() == '/')
    key.pop_back();
  for (char& c : key) {
    if (c == '/') c = '_';
  }
  // The Windows rule adds to the steps above: "C:\Vault\" becomes "C__Vault". It also replaces a
  // colon in a POSIX path, so changing the rule for a caller can change its existing folder name.
  if (rule == KeyRule::Windows) {
    while (!key.empty() && key.back() == '\\')
      key.pop_back();
    for (char& c : key) {
      if (c == '\\' || c == ':') c = '_';
    }
  }
  return key;
}

void migrate_legacy_index(const fs::path& cache_dir, const fs::path& keyed_dir) {
  if (std::getenv("QM_CONFIG_DIR") != nullptr) return;
  const std::string main_name(kRegistryIndexFile);
  // An index already in the keyed folder wins: nothing is moved over it, and a repeated call does
  // nothing.
  if (!exists_followed(cache_dir / main_name) || exists_followed(keyed_dir / main_name)) return;
  std::error_code ec;
  fs::create_directories(keyed_dir, ec);
  if (ec) return;
  // The suffixes are those of SQLite's write-ahead log and shared-memory files, which belong with
  // the main file. The main file goes first, and a failed rename is logged without stopping the
  // others.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto name = main_name + suffix;
    const auto from = cache_dir / name;
    const auto to = keyed_dir / name;
    if (!exists_followed(from)) continue;
    fs::rename(from, to, ec);
    if (ec) {
      logger()->warn("Legacy index migration failed for {}: {}", from.string(), ec.message());
    } else {
      logger()->info("Migrated {} -> {}", from.string(), to.string());
    }
  }
}

fs::path vault_cache_dir_for(const fs::path& cache_dir, const fs::path& vault_root) {
  return cache_dir / "vaults" /
         vault_key(unicode::path_to_utf8_lossy(vault_root), KeyRule::Windows);
}

namespace {

/// Creates the folder and its missing parents, each readable by its owner
/// only: the per-vault cache holds the index, with captions, transcripts
/// and places. Folders that exist keep their mode.
void create_private_dirs(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  std::vector<fs::path> missing;
  // Collects the missing folders from the deepest up to the first existing parent. If only /c
  // exists, "/c/vaults/k" gives "/c/vaults/k", then "/c/vaults"; the reverse loop below creates
  // parents first.
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so without this the walk would not end if even the root could
    // not be examined.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another thread or process may have created the folder since the
    // walk.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return;
    }
  }
  // The existence tests may have left an error behind; only a failed mkdir is to reach the caller.
  ec.clear();
}

}  // namespace

fs::path vault_cache_dir() {
  const fs::path cache = user_dirs::app_cache_dir();
  std::error_code ec;
  // A config.json that stops parsing for a moment must not move the daemon's
  // port file and index elsewhere: the last good record keeps them in place.
  if (auto cfg = config_service::load_config_or_last_good(); cfg && !cfg->quillmere_path.empty()) {
    // The key comes from the parent of the registry folder, not from the configured path text.
    const fs::path root = app_config::registry_dir(*cfg).parent_path();
    if (!root.empty()) {
      const fs::path keyed = vault_cache_dir_for(cache, root);
      static std::once_flag legacy_once;
      // Concurrent first callers wait here until the move is over, so none gets the keyed path
      // halfway through it. A different vault configured later in the same process triggers no
      // second move.
      std::call_once(legacy_once, [&] { migrate_legacy_index(cache, keyed); });
      create_private_dirs(keyed, ec);
      if (ec) {
        logger()->warn("could not create the vault cache dir {}: {}", keyed.string(), ec.message());
      }
      // The path is answered even when creation failed, so a caller learns of the failure only
      // when it uses the folder.
      return keyed;
    }
  }
  const char* config_dir = std::getenv("QM_CONFIG_DIR");
  // With neither a vault nor a separate config directory, the cache folder itself is used, without
  // a key.
  if (config_dir == nullptr) {
    create_private_dirs(cache, ec);
    return cache;
  }
  logger()->warn(
      "vault root unresolved for QM_CONFIG_DIR={}; keying the cache                  on the "
      "config directory rather than sharing the primary's",
      config_dir);
  const fs::path keyed = cache / "vaults" / vault_key(config_dir, KeyRule::Windows);
  create_private_dirs(keyed, ec);
  return keyed;
}

fs::path agent_cwd() {
  auto dir = vault_cache_dir() / kAgentCwdFolder;
  std::error_code ec;
  create_private_dirs(dir, ec);
  return dir;
}

std::optional<std::string> get_current_identity_folder() {
  // Unlike vault_cache_dir, this does not fall back to the last good record: while the
  // configuration can't be loaded there is no identity, and the *_dirs_for_processing functions
  // answer empty lists.
  auto cfg = config_service::load_config();
  if (!cfg) return std::nullopt;
  return dated_paths::identity_folder(*cfg, system::host_name());
}

namespace {
std::optional<std::string> identity_folder_or_warn(const char* kind) {
  auto folder = get_current_identity_folder();
  if (!folder) {
    logger()->warn("No current identity set, cannot determine {} directories for processing", kind);
  }
  return folder;
}
}  // namespace

std::vector<fs::path> media_dirs_for_processing(const fs::path& registry) {
  auto folder = identity_folder_or_warn("media");
  return folder ? dated_paths::media_dirs_for_identity(registry, *folder) : std::vector<fs::path>{};
}

std::vector<fs::path> photo_dirs_for_processing(const fs::path& registry) {
  auto folder = identity_folder_or_warn("photo");
  return folder ? dated_paths::photo_dirs_for_identity(registry, *folder, system::host_name())
                : std::vector<fs::path>{};
}

std::vector<fs::path> voice_dirs_for_processing(const fs::path& registry) {
  auto folder = identity_folder_or_warn("voice");
  return folder ? dated_paths::voice_dirs_for_identity(registry, *folder, system::host_name())
                : std::vector<fs::path>{};
}

std::optional<fs::path> questions_dir(const AppConfig& config) {
  const Identity* identity = app_config::find_active_identity(config);
  // An empty id would drop out of the joined path and give a "questions" folder shared by the
  // whole registry.
  if (identity == nullptr || identity->id.empty()) return std::nullopt;
  return app_config::registry_dir(config) / identity->id / "questions";
}

std::optional<fs::path> questions_dir_for_vault(const fs::path& vault) {
  auto config = config_service::load_config();
  if (!config) return std::nullopt;
  std::error_code configured_error, given_error;
  // Canonical paths resolve links and dots, so two spellings of one vault match. Both must exist:
  // an error on either side gives none.
  const fs::path configured = fs::canonical(fs::path(config->quillmere_path), configured_error);
  const fs::path given = fs::canonical(vault, given_error);
  if (configured_error || given_error || configured != given) return std::nullopt;
  // An id of white space alone counts as unset. The trimmed text serves only for this test; the
  // path below uses the id as stored.
  if (!config->active_identity_id || unicode::trim_white_space(*config->active_identity_id).empty())
    return std::nullopt;
  return app_config::registry_dir(*config) / *config->active_identity_id / "questions";
}

bool is_demo_household(const fs::path& vault) {
  std::error_code ec;
  // Only a regular file, or a link to one, counts; a directory of that name or a failed lookup
  // answers false.
  return fs::is_regular_file(vault / ".coinwise" / "demo-household", ec);
}

}  // namespace qm::vault_paths
