#include "utils/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "base/log.hpp"
#include "utils/hidden_folder.hpp"
#include "utils/path_text.hpp"
#include "utils/sidecar_paths.hpp"
#include "utils/support_paths.hpp"
#include "utils/whisper_paths.hpp"

namespace qm::paths {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  std::string text(value);
  // Only valid UTF-8 counts as a value; anything else falls back.
  if (path_text::lossy_utf8(text) != text) return std::nullopt;
  return text;
}

std::string raw_host_name() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  std::string name(buf.data());
  if (path_text::lossy_utf8(name) != name) return {};
  return name;
}

fs::path home_or_empty() {
  auto home = home_dir();
  return home ? fs::path(*home) : fs::path();
}

bool exists_followed(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

const std::string& app_name() {
  static const std::string value = env_text("QUILLMERE_APP_NAME").value_or("Quillmere");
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

std::string host_name_from_raw(std::string_view raw) {
  constexpr std::string_view kLocal = ".local";
  if (raw.ends_with(kLocal)) raw.remove_suffix(kLocal.size());
  return host_slug(raw);
}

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
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

fs::path app_logs_dir() {
  return support::platform_logs_dir(home_or_empty(), bundle_id(), app_name(), kCurrentPlatform,
                                    platform::xdg_base("XDG_STATE_HOME"));
}

fs::path app_cache_dir() {
  return sidecar::platform_cache_dir(home_or_empty(), bundle_id(), app_name(), kCurrentPlatform,
                                     platform::xdg_base("XDG_CACHE_HOME"));
}

fs::path app_data_dir() {
  return platform_data_dir(home_or_empty(), bundle_id(), app_name(), kCurrentPlatform,
                           platform::xdg_base("XDG_DATA_HOME"));
}

fs::path platform_data_dir(const fs::path& home, std::string_view bundle_id,
                           std::string_view app_name, Platform platform,
                           const fs::path& xdg_data_home) {
  switch (platform) {
    case Platform::Windows:
      return home / "AppData" / "Local" / bundle_id;
    case Platform::MacOs:
      return home / "Library/Application Support" / bundle_id;
    case Platform::Linux:
      break;
  }
  return platform::xdg_app_dir(xdg_data_home, home, ".local/share", app_name);
}

std::string vault_key(std::string_view path_text, KeyRule rule) {
  std::string key(path_text);
  while (!key.empty() && key.back() == '/') key.pop_back();
  for (char& c : key) {
    if (c == '/') c = '_';
  }
  if (rule == KeyRule::Windows) {
    while (!key.empty() && key.back() == '\\') key.pop_back();
    for (char& c : key) {
      if (c == '\\' || c == ':') c = '_';
    }
  }
  return key;
}

void migrate_legacy_index(const fs::path& cache_dir, const fs::path& keyed_dir) {
  if (std::getenv("QM_CONFIG_DIR") != nullptr) return;
  const std::string main_name(kRegistryIndexFile);
  if (!exists_followed(cache_dir / main_name) || exists_followed(keyed_dir / main_name)) return;
  std::error_code ec;
  fs::create_directories(keyed_dir, ec);
  if (ec) return;
  auto log = log::get("paths");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto name = main_name + suffix;
    const auto from = cache_dir / name;
    const auto to = keyed_dir / name;
    if (!exists_followed(from)) continue;
    fs::rename(from, to, ec);
    if (ec) {
      log->warn("Legacy index migration failed for {}: {}", from.string(), ec.message());
    } else {
      log->info("Migrated {} -> {}", from.string(), to.string());
    }
  }
}

Edition vault_edition(const fs::path& vault) {
  static constexpr std::pair<std::string_view, Edition> kMarkers[] = {
      {".quillmere", Edition::Quillmere}, {".scribewell", Edition::Scribewell},
      {".tallyhandai", Edition::Tallyhand}, {".tendwell", Edition::Tendwell},
      {".coinwise", Edition::Coinwise},   {".leadloom", Edition::Leadloom},
      {".salesmith", Edition::Salesmith},
  };
  for (const auto& [marker, edition] : kMarkers) {
    std::error_code ec;
    if (fs::is_directory(vault / marker, ec)) return edition;
  }
  return Edition::Quillmere;
}

Result<std::optional<fs::path>> rename_legacy_config_dir(const fs::path& folder,
                                                         std::string_view edition_folder) {
  auto outcome = QM_TRY(decisions::rename_legacy_hidden_folder(folder, edition_folder));
  auto log = log::get("paths");
  switch (outcome.kind) {
    case decisions::HiddenFolderMove::NothingToDo:
      return std::nullopt;
    case decisions::HiddenFolderMove::Moved:
      log->info("Migrated vault config directory {}: {} -> {}", folder.string(),
                decisions::kLegacyHiddenFolder, edition_folder);
      return outcome.moved_to;
    case decisions::HiddenFolderMove::BothExist:
      log->warn(
          "vault {} has BOTH {} and {} — leaving both alone. Merging them would discard one of "
          "two frozen CloudKit zone scopes, which re-uploads a vault and shows it twice on the "
          "phone.",
          folder.string(), decisions::kLegacyHiddenFolder, edition_folder);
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
    log::get("paths")->warn(
        "could not rename {}/{} to {}: {} — continuing on the legacy name, which still resolves",
        folder, decisions::kLegacyHiddenFolder, kEditionHiddenFolder, r.error().display());
  }
}

Result<fs::path> current_executable() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error("Failed to find this program's executable", ec));
  return exe;
}

std::optional<std::string> find_executable(std::string_view name) {
  auto exe = current_executable();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return find_executable_in_dir(exe->parent_path(), name);
}

std::optional<std::string> find_executable_in_dir(const fs::path& folder, std::string_view name) {
  static constexpr std::string_view kExtensions[] = {"exe", "cmd", "bat", "ps1"};
  std::vector<std::string> candidates;
  auto add = [&](std::string_view n) {
    for (auto ext : kExtensions) candidates.push_back(fmt::format("{}.{}", n, ext));
    candidates.emplace_back(n);
  };
  if (name == "tmux") add("psmux");
  add(name);
  return whisper::first_existing_candidate(std::move(candidates), folder);
}

}  // namespace qm::paths
