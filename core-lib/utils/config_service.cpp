/*
 * Resolves where config.json lives, keeps the last parsed record in memory and writes changes
 * back. A load resolves the path and its file stamp, answers from the cache when the stamp still
 * matches, and otherwise reads, parses, migrates and caches the record. A save writes the file and
 * then caches what it wrote under the new stamp. The cache slot and the writes have separate
 * mutexes, and update_config adds a lock file so that its read-modify-write excludes other
 * processes that update the same way.
 */
#include "utils/config_service.hpp"

#include "base/ascii.hpp"
#include "base/debug_text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/system.hpp"

namespace qm::config_service {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfigFileName = "config.json";
constexpr std::string_view kVaultConfigDir = ".quillmere";

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("config_service");
  return l;
}

// ---- file identity ----------------------------------------------------------

// What the cache compares: a save and an outside write within one clock tick
// still differ in inode or size. A file that could not be examined has the
// all-zero stamp (the Unix epoch).
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  // False only in the default stamp, so a missing file is told apart from a real one whatever the
  // other fields hold.
  bool examinable = false;

  bool operator==(const FileStamp&) const = default;
};

// Joins seconds and nanoseconds into one count: 2 s and 5 ns become 2'000'000'005, so two writes
// within the same second can still differ.
FileStamp stamp_from(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec, true};
}

// stat follows links, so the stamp of a linked config.json is that of the file it points to and
// changes when that file does.
FileStamp stamp_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return stamp_from(st);
}

// ---- the cache ----------------------------------------------------------------

struct Slot {
  // Shared and const, so a reader can copy from it after the slot has been replaced, without
  // holding the lock.
  std::shared_ptr<const AppConfig> config;
  FileStamp stamp;
  bool from_file = false;  // read from config.json or saved, not the defaults
};

std::shared_mutex g_cache_lock;  // held only to look at or replace the slot
std::optional<Slot> g_slot;
// Not recursive, and load() takes it to persist a migration, so a holder must call write_locked()
// and not load() or save_config().
std::mutex g_write_lock;  // orders this process's writes of config.json

std::optional<Slot> cached_slot() {
  std::shared_lock lock(g_cache_lock);
  return g_slot;
}

void store_slot(const AppConfig& config, const FileStamp& stamp, bool from_file) {
  // The record is copied before the lock is taken, so readers wait only for the pointer swap.
  auto copy = std::make_shared<const AppConfig>(config);
  std::unique_lock lock(g_cache_lock);
  g_slot = Slot{std::move(copy), stamp, from_file};
}

// ---- the path rule ---------------------------------------------------------------

// A path as a quoted literal for log lines.
std::string quoted(const fs::path& p) {
  return debug_text::quoted(p.native());
}

// The last component, ignoring trailing separators ("a/.x/" names ".x").
fs::path last_component(const fs::path& p) {
  fs::path q = p;
  // A path ending in a separator has an empty filename, and parent_path() then strips just the
  // separator. The has_relative_path() test ends the loop at "/", whose parent is itself.
  while (!q.has_filename() && q.has_relative_path())
    q = q.parent_path();
  return q.filename();
}

// Needed before parent_path(): on "/v/.x/" that would answer "/v/.x", while on the stripped
// "/v/.x" it answers "/v".
fs::path without_trailing_separators(const fs::path& p) {
  fs::path q = p;
  while (!q.has_filename() && q.has_relative_path())
    q = q.parent_path();
  return q;
}

// A variable set to nothing answers an empty text, not none, so callers that need a value test for
// both.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The per-user roaming configuration folder: $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config.
std::optional<fs::path> roaming_config_home() {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg);
  }
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".config";
  return std::nullopt;
}

// Fills *stamp only when it answers true, from the same stat call that checked the type.
bool is_regular_file(const fs::path& p, FileStamp* stamp) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *stamp = stamp_from(st);
  return true;
}

struct Resolved {
  fs::path path;
  FileStamp stamp;  // the file's status, queried once during the resolution
};

// A valid QM_CONFIG_DIR decides alone; one that is not valid UTF-8 is treated as unset. Otherwise
// the roaming folder and then the one under $HOME are tried, each counting only with an existing
// regular file. With neither, the roaming path is answered although no file is there yet, and its
// folder is created so that a first save has somewhere to go.
Result<Resolved> resolve() {
  if (auto dir = env("QM_CONFIG_DIR"); dir && unicode::is_valid_utf8(*dir)) {
    fs::path d = *dir;
    fs::path file = d / kConfigFileName;
    // Fast path: an existing config.json means the folder exists, so nothing
    // needs following or creating.
    if (FileStamp s = stamp_of(file); s.examinable) return Resolved{file, s};

    std::error_code ec;
    // Follows a rename only when the named folder is gone, its name is in kEditionConfigDirs and a
    // sibling .quillmere exists: /v/X then becomes /v/.quillmere. Otherwise the folder is created
    // below as named.
    if (!d.empty() && !fs::exists(fs::status(d, ec)) && is_edition_config_dir(d)) {
      fs::path renamed = without_trailing_separators(d).parent_path() / kVaultConfigDir;
      if (fs::is_directory(renamed, ec)) {
        logger()->info(
            "QM_CONFIG_DIR names {}, which is gone; following the vault config directory "
            "rename to {}",
            quoted(d), quoted(renamed));
        d = renamed;
      }
    }
    // An empty value leaves config.json relative to the working directory, with no folder to
    // create.
    if (!d.empty()) {
      fs::create_directories(d, ec);
      if (ec) return fail(Error("Failed to create QM_CONFIG_DIR config directory", ec));
    }
    file = d / kConfigFileName;
    // Stamped afresh, since the folder may now be the renamed one, which can already hold a
    // config.json.
    return Resolved{file, stamp_of(file)};
  }

  auto roaming = roaming_config_home();
  if (!roaming) return fail("Could not determine config directory");
  const fs::path app_dir = *roaming / app_config::kProductName;
  const fs::path file = app_dir / kConfigFileName;
  FileStamp s;
  if (is_regular_file(file, &s)) return Resolved{file, s};

  // Used, for saves too, only while the roaming folder has no config.json.
  if (auto home = env("HOME"); home && !home->empty()) {
    fs::path profile_file =
        fs::path(*home) / app_config::kProductName / kVaultConfigDir / kConfigFileName;
    if (is_regular_file(profile_file, &s)) return Resolved{profile_file, s};
  }

  std::error_code ec;
  fs::create_directories(app_dir, ec);
  if (ec) return fail(Error("Failed to create config directory", ec));
  return Resolved{file, stamp_of(file)};
}

// ---- load steps ----------------------------------------------------------------------

Result<std::string> read_config_text(const fs::path& p) {
  auto text = file_text::read_all(p);
  if (!text) return fail(Error("Failed to read config file", text.error()));
  // Checked before parsing, so that bad bytes are reported as a read failure (EILSEQ) and not as a
  // parse failure.
  if (!unicode::is_valid_utf8(*text)) {
    return fail(
        Error("Failed to read config file", std::error_code(EILSEQ, std::generic_category())));
  }
  return std::move(*text);
}

AppConfig defaults_for_missing_file(const fs::path& p) {
  AppConfig config = app_config::default_app_config();
  const fs::path folder = p.parent_path();
  // A config folder inside a vault tells where the vault is: /v/X gives /v for a name X in
  // kEditionConfigDirs. The derived path is not written here, so it reaches the disk only with a
  // later save.
  if (std::getenv("QM_CONFIG_DIR") != nullptr && is_edition_config_dir(folder)) {
    const fs::path root = without_trailing_separators(folder).parent_path();
    logger()->info("Config file not found; deriving vault root from QM_CONFIG_DIR: {}",
                   root.string());
    config.quillmere_path = unicode::to_utf8_lossy(root.native());
    return config;
  }
  logger()->info("Config file not found, using defaults");
  return config;
}

// Edits the record in place and answers whether it must be written back. Each step removes the
// condition it tests for, so a second pass changes nothing.
bool apply_load_migrations(AppConfig& c) {
  bool changed = false;
  // A backend other than Anthropic that is already stored wins over the old switch, which then
  // stays as it is. Otherwise a model such as "m:cloud" gives OllamaCloud and "m:8b" gives
  // OllamaLocal.
  if (c.use_local_claude && c.claude_backend == ClaudeBackend::Anthropic) {
    const ClaudeBackend b = legacy_backend(true, c.claude_ollama_model);
    logger()->info("Migrating legacy use_local_claude=true (model={}) \u2192 claude_backend={}",
                   c.claude_ollama_model, config_settings::backend_log_name(b));
    c.claude_backend = b;
    c.use_local_claude = false;
    changed = true;
  }
  if (c.vlm_model == "openbmb/minicpm-o4.5" || c.vlm_model == "openbmb/minicpm-o4.5:latest") {
    logger()->info("Rolling back vlm_model {} \u2192 openbmb/minicpm-v4.5", c.vlm_model);
    c.vlm_model = "openbmb/minicpm-v4.5";
    changed = true;
  }
  // The first step never pairs a cloud model with OllamaLocal, so this catches only pairs that
  // were stored that way. The backend is kept and just the model is cleared.
  if (c.claude_backend == ClaudeBackend::OllamaLocal && is_cloud_model(c.claude_ollama_model)) {
#if defined(__APPLE__) && defined(__aarch64__)
    constexpr std::string_view kProcessorKind = "AppleSilicon";
#else
    constexpr std::string_view kProcessorKind = "Intel";
#endif
    logger()->error(
        "claude_backend=ollama_local paired with {}, which runs on Ollama's cloud, and no local "
        "model in the matrix is viable on this hardware ({} GB, {}) \u2014 clearing it rather "
        "than running a cloud model under the local choice. The engine check will say so.",
        quoted(fs::path(c.claude_ollama_model)), system::total_memory_gb(), kProcessorKind);
    c.claude_ollama_model.clear();
    changed = true;
  }
  return changed;
}

// Writes without taking the write lock (the caller holds it).
Status write_locked(const AppConfig& config) {
  auto resolved = QM_TRY(resolve());
  fs::path target = resolved.path;
  // A config.json that is a link to a file kept elsewhere stays a link: the
  // new content replaces the file it points to.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    if (auto real = fs::canonical(target, ec); !ec) target = real;
  }
  const std::string text = app_config::serialize_app_config(config);
  // An empty text counts as a failure, so the existing file is not overwritten with nothing.
  if (text.empty()) return fail("Failed to serialize config");
  atomic_write::WriteOptions options;
  options.mode = 0600;  // it holds account and source tokens
  if (auto written = atomic_write::write_file_atomic(target, text, options); !written) {
    return fail(std::move(written).error().context("Failed to write config file"));
  }
  logger()->info("Config saved to {}", quoted(resolved.path));
  return {};
}

// Each call resolves the path, so even a cached answer costs environment lookups and a stat; in
// return an outside edit is noticed by the next load.
Result<AppConfig> load(bool serve_last_good) {
  const Resolved first = QM_TRY(resolve());
  const FileStamp stamp = first.stamp;
  const std::optional<Slot> slot = cached_slot();
  // A file that cannot be examined also answers from the cache, so a config.json that vanishes for
  // a moment does not reset the settings to defaults.
  if (slot && (!stamp.examinable || stamp == slot->stamp)) return *slot->config;

  const Resolved again = QM_TRY(resolve());
  const fs::path& p = again.path;
  if (!stamp_of(p).examinable) {
    AppConfig config = defaults_for_missing_file(p);
    // Normally this is the stamp of a missing file, which no real file equals, so a config.json
    // created later is read by the next load.
    store_slot(config, stamp, /*from_file=*/false);
    return config;
  }

  auto parsed = [&]() -> Result<AppConfig> {
    const std::string text = QM_TRY(read_config_text(p));
    auto config = app_config::deserialize_app_config(std::string_view(text));
    if (!config) return fail(std::move(config).error().context("Failed to parse config file"));
    return config;
  }();
  if (!parsed) {
    // Defaults do not count as a last good record, hence from_file. The slot is left alone, so
    // each later load tries the file again until it parses.
    if (serve_last_good && slot && slot->from_file) {
      logger()->warn("{}; keeping the configuration read before", parsed.error().display());
      return *slot->config;
    }
    return parsed;
  }

  AppConfig config = std::move(*parsed);
  if (apply_load_migrations(config)) {
    std::lock_guard write(g_write_lock);
    // A failed write is only logged: the migrated record is still cached under the unchanged
    // file's stamp, so this process does not retry until the file changes or the cache is dropped.
    if (auto written = write_locked(config); !written) {
      logger()->warn("Failed to persist config migration: {}", written.error().message());
    }
  }
  logger()->debug("Loaded config from {}", quoted(p));
  // The stamp queried before the read: a file rewritten by a migration is read
  // once more by the next load, which finds nothing left to migrate.
  store_slot(config, stamp, /*from_file=*/true);
  return config;
}

}  // namespace

Result<fs::path> config_file_path() {
  auto resolved = QM_TRY(resolve());
  return resolved.path;
}

Result<fs::path> config_dir() {
  auto resolved = QM_TRY(resolve());
  return resolved.path.parent_path();
}

Result<AppConfig> load_config() {
  return load(/*serve_last_good=*/false);
}

Result<AppConfig> load_config_or_last_good() {
  return load(/*serve_last_good=*/true);
}

// A load error looks the same to the caller as a fresh setup, so the result is for reading and not
// a base for a save.
AppConfig load_config_or_defaults() {
  auto config = load_config();
  return config ? std::move(*config) : app_config::default_app_config();
}

// Leaves the cache alone; the next load sees a different stamp and reads the file back.
Status write_config_file(const AppConfig& config) {
  std::lock_guard write(g_write_lock);
  return write_locked(config);
}

Status save_config(const AppConfig& config) {
  // Held from the write until the cache holds this record with this file's
  // stamp, so two saves never leave one's record under the other's stamp.
  std::lock_guard write(g_write_lock);
  QM_TRY(write_locked(config));
  // Resolved again to get the stamp of the file just written; under the old one the next load
  // would read the file back from disk.
  const Resolved resolved = QM_TRY(resolve());
  store_slot(config, resolved.stamp, /*from_file=*/true);
  return {};
}

// Runs load, change and save under both locks, so concurrent updates do not undo each other's
// edits. The callback runs with them held and must not call update_config itself, which would wait
// on its own thread. When it fails, its edits are not saved.
Result<AppConfig> update_config(const std::function<Status(AppConfig&)>& change) {
  static std::mutex in_process;  // a lock file locks per open file, not per thread
  std::lock_guard held(in_process);
  const fs::path file = QM_TRY(config_file_path());
  // The lock sits on a neighbouring file, config.json.lock, so it does not depend on config.json
  // existing or keeping its inode across saves.
  const fs::path lock_path = fs::path(file).concat(".lock");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail(Error::from_errno("Failed to lock config file", errno));
  // Covers each return below, including the early ones from QM_TRY.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }  // closing releases the lock
  } unlock{fd};
  while (::flock(fd, LOCK_EX) != 0) {
    // A signal can interrupt the wait, so EINTR means try again; another error gives up.
    if (errno != EINTR)
      return fail(Error::from_errno("Failed to lock config file", errno));
  }
  AppConfig config = QM_TRY(load_config());
  QM_TRY(change(config));
  QM_TRY(save_config(config));
  return config;
}

// The next load reads the file even if its stamp is unchanged; with no file it builds the defaults
// anew, where a filled slot would have been served.
void invalidate_cache() {
  std::unique_lock lock(g_cache_lock);
  g_slot.reset();
}

// Looks for "cloud" as a whole dash-separated part of the tag after the last colon. "m:480b-cloud"
// tests "480b", then "cloud", and answers true; "m:cloudy" and a name without a colon answer
// false.
bool is_cloud_model(std::string_view model) {
  const std::string name = ascii::to_lower(unicode::trim_white_space(model));
  const auto colon = name.rfind(':');
  if (colon == std::string::npos) return false;
  std::string_view tag = std::string_view(name).substr(colon + 1);
  while (true) {
    const auto dash = tag.find('-');
    // With no dash left, dash is npos and substr takes the rest, so the last part is tested before
    // the loop gives up.
    if (tag.substr(0, dash) == "cloud") return true;
    if (dash == std::string_view::npos) return false;
    tag.remove_prefix(dash + 1);
  }
}

ClaudeBackend legacy_backend(bool use_local_claude, std::string_view model) {
  if (!use_local_claude) return ClaudeBackend::Anthropic;
  return is_cloud_model(model) ? ClaudeBackend::OllamaCloud : ClaudeBackend::OllamaLocal;
}

// Compares the name alone without looking at the disk, so it also works for a folder that is gone,
// as resolve() needs.
bool is_edition_config_dir(const fs::path& dir) {
  const std::string name = last_component(dir).native();
  if (name.empty() || !unicode::is_valid_utf8(name)) return false;
  return std::ranges::find(kEditionConfigDirs, std::string_view(name)) != kEditionConfigDirs.end();
}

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
  // Asks effective_features() and not the stored record, so rules applied there shape the answer.
  return cfg && app_config::effective_features(*cfg).capture_voice_memos;
}

}  // namespace qm::config_service
