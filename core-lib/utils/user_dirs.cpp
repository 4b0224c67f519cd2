/*
 * Works out the installation's names and per-user folders from the environment, backed by the user
 * database and fixed defaults. The app_*_dir functions gather the home, names and XDG value and
 * pass them to the matching platform_*_dir function, which depends on its arguments alone, so
 * another platform's layout can be computed too. The names are fixed at their first use, while the
 * home is looked up again on each call.
 */
#include "utils/user_dirs.hpp"

#include "models/speech_models.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/unicode.hpp"
#include "models/app_config.hpp"
#include "models/speech_models.hpp"

namespace qm::user_dirs {
namespace fs = std::filesystem;
namespace {

// An empty variable counts as unset, so callers need only one fallback. The value is copied
// because a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  std::string text(value);
  // Only valid UTF-8 counts as a value; anything else falls back.
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Without a home this gives an empty path, not an error, so the app_*_dir functions have no
// failure result.
fs::path home_or_empty() {
  auto home = home_dir();
  return home ? fs::path(*home) : fs::path();
}

}  // namespace

const std::string& app_name() {
  // The environment is read once, at the first call; a later change of the variable has no effect,
  // and the returned reference stays valid.
  static const std::string value =
      env_text("QUILLMERE_APP_NAME").value_or(std::string(app_config::kProductName));
  return value;
}

const std::string& bundle_id() {
  static const std::string value =
      env_text("QUILLMERE_BUNDLE_ID").value_or(std::string(kDefaultBundleId));
  return value;
}

std::optional<std::string> home_dir() {
  if (auto home = env_text("HOME")) return home;
  return account_home_dir();
}

std::optional<std::string> account_home_dir() {
  // getpwuid_r puts the strings that pw points to in this buffer, so the home is copied out before
  // the buffer goes. An entry too large for it makes the call fail, which gives none.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A return of 0 with found still null means that the user has no entry, so both are tested.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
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

fs::path platform_logs_dir(const fs::path& home, std::string_view bundle_id,
                           std::string_view app_name, Platform platform,
                           const fs::path& xdg_state_home) {
  switch (platform) {
    case Platform::Windows:
      return home / "AppData" / "Local" / app_name / "Logs";
    case Platform::MacOs:
      return home / "Library/Logs" / bundle_id;
    case Platform::Linux:
      // Linux leaves the switch for the XDG rule below, which also serves a value outside the
      // enumeration.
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
      // Data is keyed by the bundle id on Windows, whereas logs and cache there use the app name:
      // "AppData/Local/app.quillmere.Quillmere" beside "AppData/Local/Quillmere/Cache".
      return home / "AppData" / "Local" / bundle_id;
    case Platform::MacOs:
      return home / "Library/Application Support" / bundle_id;
    case Platform::Linux:
      break;
  }
  return platform::xdg_app_dir(xdg_data_home, home, ".local/share", app_name);
}

std::optional<fs::path> xdg_user_dir(std::string_view key, std::string_view fallback) {
  auto home = home_dir();
  if (!home || home->empty()) return std::nullopt;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const fs::path file =
      (config_home && *config_home ? fs::path(config_home) : fs::path(*home) / ".config") /
      "user-dirs.dirs";
  // A file that is missing or can't be opened yields no lines, so the search falls through to the
  // fallback.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // The character after the key must be '=', so a key that merely begins a longer name does not
    // match. The size test comes first to keep that index inside the line.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // With home /home/ann, "$HOME/Pictures" becomes "/home/ann/Pictures": the five characters of
    // "$HOME" are replaced and the rest is kept.
    if (value.starts_with("$HOME")) value = *home + value.substr(5);
    // The home itself ("$HOME/" included) stands for "no such folder" in
    // user-dirs: it never becomes a photo folder.
    auto plain = [](const fs::path& p) {
      // Normalizing leaves a trailing slash in place, so "/home/ann/" has no filename and is cut
      // to "/home/ann"; both spellings then compare equal. The root is returned as it is.
      fs::path n = p.lexically_normal();
      return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    // The first entry for the key decides: a rejected value ends the search, and later lines with
    // the same key are not read.
    if (value.empty() || !value.starts_with("/") || plain(value) == plain(*home)) break;
    return fs::path(value);
  }
  return fs::path(*home) / fallback;
}


Result<std::filesystem::path> speech_models_dir() {
  // The home is needed only when the XDG value is empty, so a usable XDG_DATA_HOME succeeds even
  // without one.
  std::filesystem::path local_data = platform::xdg_base("XDG_DATA_HOME");
  if (local_data.empty()) {
    auto home = home_dir();
    if (!home || home->empty()) return fail("Could not find local data directory");
    local_data = std::filesystem::path(*home) / ".local" / "share";
  }
  return speech_models::speech_models_dir(local_data);
}

}  // namespace qm::user_dirs
