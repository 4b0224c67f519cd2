/*
 * Works out the daemon's per-user folders, the cache folder of the configured vault, the folders
 * scanned for the current identity, and programs beside the executable. The app_*_dir functions
 * feed the home folder, the installation names and the XDG values into the platform_*_dir
 * functions, which only compute; vault_cache_dir adds the vault's key to the cache folder and
 * creates the result. Installation names and host name are fixed at their first use, whereas the
 * home folder and the configuration are looked up again on each call. Failures to create the cache
 * folder never reach the caller; renames and the executable's lookup return theirs as a Result.
 */
#include "utils/paths.hpp"

#include <sys/stat.h>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "models/app_config.hpp"
#include "utils/config_service.hpp"
#include "utils/dated_paths.hpp"

namespace qm::paths {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("paths");
  return l;
}

// Unset, empty and invalid UTF-8 all give none, so the callers' fallbacks cover the three cases
// alike.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  std::string text(value);
  // Only valid UTF-8 counts as a value; anything else falls back.
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// An empty return stands for failure; host_slug later turns it into "unknown-mac".
std::string raw_host_name() {
  std::array<char, 256> buf{};
  // A truncated host name may come back without a terminator; holding back the last byte of the
  // zeroed buffer guarantees one.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  std::string name(buf.data());
  if (!unicode::is_valid_utf8(name)) return {};
  return name;
}

fs::path home_or_empty() {
  auto home = home_dir();
  return home ? fs::path(*home) : fs::path();
}

// Follows links, so a dangling link counts as absent.
bool exists_followed(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

// The environment is read at the first call only; a later change of the variable has no effect in
// this process.
const std::string& app_name() {
  static const std::string value =
      env_text("QUILLMERE_APP_NAME").value_or(std::string(app_config::kProductName));
  return value;
}

const std::string& bundle_id() {
  static const std::string value =
      env_text("QUILLMERE_BUNDLE_ID").value_or(std::string(kDefaultBundleId));
  return value;
}

const std::string& host_name() {
  static const std::string value = host_name_from_raw(raw_host_name());
  return value;
}

// "Studio.local" becomes "studio". The ending is matched before lower-casing, so "Studio.LOCAL"
// keeps it and becomes "studio-local".
std::string host_name_from_raw(std::string_view raw) {
  constexpr std::string_view kLocal = ".local";
  if (raw.ends_with(kLocal)) raw.remove_suffix(kLocal.size());
  return host_slug(raw);
}

// A dash is held back until the next kept character arrives and is written only after earlier
// output, which merges runs and trims both ends: "--My Mac (2)" gives "my-mac-2".
std::string host_slug(std::string_view name) {
  std::string out;
  bool pending_dash = false;
  for (char ch : name) {
    char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // Bytes of a non-ASCII character are all >= 0x80, so a whole character
    // (and a run of them) becomes a single '-'.
    if (!keep) {
      pending_dash = true;
      continue;
    }
    if (pending_dash && !out.empty()) out += '-';
    pending_dash = false;
    out += c;
  }
  return out.empty() ? "unknown-mac" : out;
}

std::optional<std::string> home_dir() {
  if (auto home = env_text("HOME")) return home;
  return account_home_dir();
}

// Looks up the real user id. A record too large for the buffer makes the call fail, which gives
// none like a missing account.
std::optional<std::string> account_home_dir() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    // pw_dir points into buf, so the text must be copied before the function returns.
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

fs::path app_logs_dir() {
  return platform_logs_dir(home_or_empty(), bundle_id(), app_name(), kCurrentPlatform,
                           platform::xdg_base("XDG_STATE_HOME"));
}

fs::path app_cache_dir() {
  return platform_cache_dir(home_or_empty(), bundle_id(), app_name(), kCurrentPlatform,
                            platform::xdg_base("XDG_CACHE_HOME"));
}

fs::path app_data_dir() {
  return platform_data_dir(home_or_empty(), bundle_id(), app_name(), kCurrentPlatform,
                           platform::xdg_base("XDG_DATA_HOME"));
}

fs::path app_local_data_dir() {
  return app_data_dir();
}

// The platform is an argument, so the layout of each system can be computed on any other. Linux
// leaves the switch for the shared return at the end and makes no use of the bundle id.
fs::path platform_logs_dir(const fs::path& home, std::string_view bundle_id,
                           std::string_view app_name, Platform platform,
                           const fs::path& xdg_state_home) {
  switch (platform) {
    case Platform::Windows:
      return home / "AppData" / "Local" / app_name / "Logs";
    case Platform::MacOs:
      return home / "Library/Logs" / bundle_id;
    case Platform::Linux:
      break;
  }
  return platform::xdg_app_dir(xdg_state_home, home, ".local/state", app_name) / "Logs";
}

fs::path platform_cache_dir(const fs::path& home, std::string_view bundle_id,
                            std::string_view app_name, Platform platform,
                            const fs::path& xdg_cache_home) {
  switch (platform) {
    case Platform::Windows:
      return home / "AppData" / "Local" / app_name / "Cache";
    case Platform::MacOs:
      return home / "Library/Caches" / bundle_id;
    case Platform::Linux:
      break;
  }
  return platform::xdg_app_dir(xdg_cache_home, home, ".cache", app_name);
}

fs::path platform_data_dir(const fs::path& home, std::string_view bundle_id,
                           std::string_view app_name, Platform platform,
                           const fs::path& xdg_data_home) {
  switch (platform) {
    case Platform::Windows:
      // Data is keyed by the bundle id here, while logs and cache use the app name, so on Windows
      // the data folder is not a sibling of "Logs" and "Cache".
      return home / "AppData" / "Local" / bundle_id;
    case Platform::MacOs:
      return home / "Library/Application Support" / bundle_id;
    case Platform::Linux:
      break;
  }
  return platform::xdg_app_dir(xdg_data_home, home, ".local/share", app_name);
}

// Trailing separators go first, so that "/srv/v/" and "/srv/v" share the key "_srv_v". The key
// names folders already on disk and is how the desktop application finds the port file; a changed
// rule would make both look elsewhere.
std::string vault_key(std::string_view path_text, KeyRule rule) {
  std::string key(path_text);
  while (!key.empty() && key.back() == '/')
    key.pop_back();
  for (char& c : key) {
    if (c == '/') c = '_';
  }
  if (rule == KeyRule::Windows) {
    while (!key.empty() && key.back() == '\\')
      key.pop_back();
    // Each character gets its own underscore and runs are not merged: the ":" and the backslash
    // after a drive letter give the two in "D__Archive_Vault".
    for (char& c : key) {
      if (c == '\\' || c == ':') c = '_';
    }
  }
  return key;
}

void migrate_legacy_index(const fs::path& cache_dir, const fs::path& keyed_dir) {
  // A process with its own configuration directory leaves the index in the shared cache folder
  // alone.
  if (std::getenv("QM_CONFIG_DIR") != nullptr) return;
  const std::string main_name(kRegistryIndexFile);
  // The main file alone decides. An index already in the keyed folder stops the move, since a
  // rename would replace it.
  if (!exists_followed(cache_dir / main_name) || exists_followed(keyed_dir / main_name)) return;
  std::error_code ec;
  fs::create_directories(keyed_dir, ec);
  if (ec) return;
  // SQLite finds the -wal and -shm files by the main file's name, and the -wal file may hold
  // committed changes not yet in the main file, so they have to move along with it.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto name = main_name + suffix;
    const auto from = cache_dir / name;
    const auto to = keyed_dir / name;
    // The side files are usually gone after a clean close, so a missing one is no error.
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
  // The Windows rule applies on every platform, so a backslash or colon in a Linux path becomes
  // "_" as well.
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
  // Climbs from `dir` to the nearest existing ancestor and collects what is missing, deepest
  // first. With only "/c" present, "/c/vaults/k" collects "/c/vaults/k" and "/c/vaults"; the loop
  // below runs backwards to create the parent first.
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so without this check the climb could go on forever.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may have created the folder since the check above, so EEXIST counts as
    // success.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return;
    }
  }
  // Errors left by the existence checks do not count; only a failed mkdir is reported.
  ec.clear();
}

}  // namespace

fs::path vault_cache_dir() {
  const fs::path cache = app_cache_dir();
  std::error_code ec;
  // A config.json that stops parsing for a moment must not move the daemon's
  // port file and index elsewhere: the last good record keeps them in place.
  if (auto cfg = config_service::load_config_or_last_good(); cfg && !cfg->quillmere_path.empty()) {
    // The vault root is the folder that contains the registry folder. When there is no such
    // parent, the fallbacks below apply.
    const fs::path root = app_config::registry_dir(*cfg).parent_path();
    if (!root.empty()) {
      const fs::path keyed = vault_cache_dir_for(cache, root);
      static std::once_flag legacy_once;
      // Runs before the folder is handed out, and concurrent callers wait for it, so none of them
      // gets the path while files are still moving. The flag is spent even when nothing moved: a
      // vault configured later in the same process gets no migration.
      std::call_once(legacy_once, [&] { migrate_legacy_index(cache, keyed); });
      create_private_dirs(keyed, ec);
      // The path is returned even when creation failed; the caller then meets the error when it
      // opens a file there.
      if (ec) {
        logger()->warn("could not create the vault cache dir {}: {}", keyed.string(), ec.message());
      }
      return keyed;
    }
  }
  // Reached when no configuration could be had, or when it names no usable vault. The variable is
  // read directly rather than through env_text, so an empty value still counts as set.
  const char* config_dir = std::getenv("QM_CONFIG_DIR");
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

// Follows the configured vault: after a change of vault the next call returns a different folder.
fs::path agent_cwd() {
  auto dir = vault_cache_dir() / kAgentCwdFolder;
  std::error_code ec;
  create_private_dirs(dir, ec);
  return dir;
}

std::optional<std::string> get_current_identity_folder() {
  // Unlike vault_cache_dir, this does not fall back to the last good configuration, so while
  // config.json cannot be loaded there is no identity and the scans below get no folders.
  auto cfg = config_service::load_config();
  if (!cfg) return std::nullopt;
  return dated_paths::identity_folder(*cfg, host_name());
}

namespace {
// `kind` only words the warning, which is logged again on each call without an identity.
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
  // The media folders depend on the identity alone; the photo and voice lookups below also take
  // the host name.
  return folder ? dated_paths::media_dirs_for_identity(registry, *folder) : std::vector<fs::path>{};
}

std::vector<fs::path> photo_dirs_for_processing(const fs::path& registry) {
  auto folder = identity_folder_or_warn("photo");
  return folder ? dated_paths::photo_dirs_for_identity(registry, *folder, host_name())
                : std::vector<fs::path>{};
}

std::vector<fs::path> voice_dirs_for_processing(const fs::path& registry) {
  auto folder = identity_folder_or_warn("voice");
  return folder ? dated_paths::voice_dirs_for_identity(registry, *folder, host_name())
                : std::vector<fs::path>{};
}

Edition vault_edition(const fs::path& vault) {
  // The editions' hidden folders, in the order that Edition lists them.
  const auto& markers = config_service::kEditionConfigDirs;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    std::error_code ec;
    // The marker's index is cast straight to Edition, so index 2 means Tallyhand; a new edition
    // needs the same position in both lists. With two markers present the earlier one wins, and a
    // marker that cannot be examined counts as absent.
    if (fs::is_directory(vault / markers[i], ec)) return static_cast<Edition>(i);
  }
  return Edition::Quillmere;
}

Result<HiddenFolderOutcome> rename_legacy_hidden_folder(const fs::path& folder,
                                                        std::string_view name) {
  if (name == kLegacyHiddenFolder) return HiddenFolderOutcome{};
  const auto legacy = folder / kLegacyHiddenFolder;
  std::error_code ec;
  if (!fs::is_directory(legacy, ec)) return HiddenFolderOutcome{};
  const auto target = folder / name;
  // Anything standing at the target, even a dangling link, is left alone.
  if (fs::exists(fs::symlink_status(target, ec))) {
    return HiddenFolderOutcome{HiddenFolderMove::BothExist, {}};
  }
  // On POSIX a rename replaces an empty directory at the target without an error, so the existence
  // check has to come first.
  fs::rename(legacy, target, ec);
  if (ec) return fail(Error("Failed to rename " + legacy.string() + " to " + target.string(), ec));
  return HiddenFolderOutcome{HiddenFolderMove::Moved, target};
}

Result<std::optional<fs::path>> rename_legacy_config_dir(const fs::path& folder,
                                                         std::string_view edition_folder) {
  auto outcome = QM_TRY(rename_legacy_hidden_folder(folder, edition_folder));
  switch (outcome.kind) {
    case HiddenFolderMove::NothingToDo:
      return std::nullopt;
    case HiddenFolderMove::Moved:
      logger()->info("Migrated vault config directory {}: {} -> {}", folder.string(),
                     kLegacyHiddenFolder, edition_folder);
      return outcome.moved_to;
    case HiddenFolderMove::BothExist:
      logger()->warn(
          "vault {} has BOTH {} and {} — leaving both alone. Merging them would discard one of "
          "two frozen CloudKit zone scopes, which re-uploads a vault and shows it twice on the "
          "phone.",
          folder.string(), kLegacyHiddenFolder, edition_folder);
      return std::nullopt;
  }
  return std::nullopt;
}

void migrate_vault_config_dir(std::string_view folder) {
  if (folder.empty()) return;
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec)) return;
  auto r = rename_legacy_config_dir(fs::path(folder));
  if (!r) {
    logger()->warn(
        "could not rename {}/{} to {}: {} — continuing on the legacy name, which still resolves",
        folder, kLegacyHiddenFolder, kEditionHiddenFolder, r.error().display());
  }
}

Result<fs::path> current_executable() {
  std::error_code ec;
  // On Linux this link names the running program whatever the working directory or argv[0]. If the
  // file has been deleted, the kernel appends " (deleted)" to the name, which leaves the folder
  // part used by executable_dir intact.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error("Failed to find this program's executable", ec));
  return exe;
}

Result<fs::path> executable_dir() {
  auto exe = current_executable();
  if (!exe) return fail("Failed to get executable path: {}", exe.error().display());
  if (!exe->has_parent_path()) return fail("No parent directory for executable");
  return exe->parent_path();
}

std::optional<std::string> find_executable(std::string_view name) {
  auto dir = executable_dir();
  // A failure to locate the executable is reported as "not found", without its reason.
  if (!dir) return std::nullopt;
  return find_executable_in_dir(*dir, name);
}

namespace {
// The first candidate name that, joined to `folder`, names an existing regular
// file, as text; none otherwise.
std::optional<std::string> first_existing_candidate(std::vector<std::string> candidates,
                                                    const fs::path& folder) {
  for (const auto& name : candidates) {
    auto joined = folder / name;
    std::error_code ec;
    // Links are followed, so a link to a regular file counts, while a folder of that name is
    // passed over. The execute permission is not checked.
    if (fs::is_regular_file(joined, ec)) return unicode::path_to_utf8_lossy(joined);
  }
  return std::nullopt;
}
}  // namespace

// The extensions are tried on every platform and the bare name comes last, so "tool.exe" wins over
// "tool" on Linux too. For "tmux" there are ten candidates: five psmux names, then five tmux
// names.
std::optional<std::string> find_executable_in_dir(const fs::path& folder, std::string_view name) {
  static constexpr std::string_view kExtensions[] = {"exe", "cmd", "bat", "ps1"};
  std::vector<std::string> candidates;
  auto add = [&](std::string_view n) {
    for (auto ext : kExtensions)
      candidates.push_back(fmt::format("{}.{}", n, ext));
    candidates.emplace_back(n);
  };
  if (name == "tmux") add("psmux");
  add(name);
  return first_existing_candidate(std::move(candidates), folder);
}

// The same component walk as path_guard::is_within; a change to the rule belongs in both.
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace qm::paths
