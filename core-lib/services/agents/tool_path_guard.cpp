#include "services/agents/tool_path_guard.hpp"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "integrations/tmux.hpp"
#include "utils/config_service.hpp"
#include "utils/path_guard.hpp"
#include "utils/user_dirs.hpp"
#include "utils/vault_paths.hpp"

namespace qm::tool_path_guard {

namespace fs = std::filesystem;

namespace {

// Below the home folder: keys, password stores, cloud and cluster
// credentials, the desktop's settings and application data (mail, browsers,
// messengers), and the browser profiles.
constexpr std::array kPrivateNames = {
    ".ssh", ".gnupg", ".config", ".local/share", ".mozilla", ".password-store", ".aws", ".kube",
};
// The XDG user folders with their usual names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPrivateUserDirs = {{
    {"XDG_DOCUMENTS_DIR", "Documents"},
    {"XDG_DESKTOP_DIR", "Desktop"},
    {"XDG_DOWNLOAD_DIR", "Downloads"},
    {"XDG_PICTURES_DIR", "Pictures"},
}};

// The absolute, normalised text of a path with the links of its existing part
// followed; none for a text that is not an absolute path.
std::optional<std::string> resolved(std::string_view text) {
  if (path_guard::holds_nul(text)) return std::nullopt;
  auto normal = path_guard::normalize_path(text, path_guard::PathStyle::Posix);
  if (!normal) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(fs::path(*normal), ec);
  if (ec) return normal;
  return path_guard::normalize_path(unicode::path_to_utf8_lossy(real), path_guard::PathStyle::Posix);
}

bool within(std::string_view path, std::string_view folder) {
  return path_guard::is_within(fs::path(std::string(path)), fs::path(std::string(folder)));
}

// Which private folders a root may touch: any (the vault and the app's own
// folders, wherever the person put them), none, or only one it lies in
// (a photo folder the person chose, such as their Pictures).
enum class RootRule { Anywhere, NoPrivate, NotAroundPrivate };

bool breaks(RootRule rule, std::string_view root, const std::vector<std::string>& privates) {
  for (const auto& p : privates) {
    if (rule == RootRule::NoPrivate && (within(p, root) || within(root, p))) return true;
    if (rule == RootRule::NotAroundPrivate && within(p, root) && p != root) return true;
  }
  return false;
}

std::string refusal_private(std::string_view path) {
  return fmt::format(
      "Refused: `{}` is one of the person's private folders (Documents, Desktop, Downloads, iCloud Drive, Photos, Mail, Messages and the like). The app does not look there unless the person set it up as a source. Ask them to add it as a source if they want it read.",
      path);
}

}  // namespace

ToolPathScope tool_path_scope() {
  ToolPathScope scope;
  if (auto home = user_dirs::home_dir(); home && !home->empty()) scope.home = resolved(*home);
  const char* unattended = std::getenv("QM_UNATTENDED_SESSION");
  scope.unattended = unattended != nullptr && unattended[0] != '\0';
  const auto privates = private_folders(scope);

  // A root is never "/" or the home folder, and never opens a private folder
  // through a source, a mount point or a shared map folder.
  auto add = [&](std::string_view text, RootRule rule) {
    if (unicode::trim_white_space(text).empty()) return;
    auto root = resolved(text);
    if (!root || *root == "/" || (scope.home && *root == *scope.home)) return;
    if (breaks(rule, *root, privates)) return;
    scope.allowed_roots.push_back(std::move(*root));
  };
  constexpr auto kAnywhere = RootRule::Anywhere;
  if (auto config = config_service::load_config()) {
    // The vault and its own folders are the person's choice, wherever they lie.
    add(config->quillmere_path, kAnywhere);
    for (const auto* text : {&config->notes_path_override, &config->registry_path_override,
                             &config->media_path_override})
      if (*text) add(**text, kAnywhere);
    add(config->journal_path, kAnywhere);
    if (config->media_folders)
      for (const auto& folder : *config->media_folders) add(folder, RootRule::NotAroundPrivate);
    for (const auto& device : config->device_sources)
      for (const auto& partition : device.partitions)
        if (partition.mount_point) add(*partition.mount_point, RootRule::NoPrivate);
  }
  add(unicode::path_to_utf8_lossy(user_dirs::app_logs_dir()), kAnywhere);
  add(unicode::path_to_utf8_lossy(user_dirs::app_cache_dir()), kAnywhere);
  add(unicode::path_to_utf8_lossy(vault_paths::vault_cache_dir()), kAnywhere);
  add(unicode::path_to_utf8_lossy(vault_paths::agent_cwd()), kAnywhere);
  if (scope.unattended) {
    add(unicode::path_to_utf8_lossy(tmux::sessions_dir_location()), kAnywhere);
  } else {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec) add(unicode::path_to_utf8_lossy(temp), RootRule::NoPrivate);
  }
  if (auto config_dir = config_service::config_dir())
    add(unicode::path_to_utf8_lossy(*config_dir), kAnywhere);
  return scope;
}

std::vector<std::string> private_folders(const ToolPathScope& scope) {
  std::vector<std::string> out;
  if (!scope.home) return out;
  for (std::string_view name : kPrivateNames)
    if (auto p = resolved(fmt::format("{}/{}", *scope.home, name))) out.push_back(std::move(*p));
  for (const auto& [key, fallback] : kPrivateUserDirs)
    if (auto dir = user_dirs::xdg_user_dir(key, fallback))
      if (auto p = resolved(unicode::path_to_utf8_lossy(*dir)); p && *p != *scope.home)
        out.push_back(std::move(*p));
  return out;
}

Status check_tool_path(std::string_view path) {
  return check_tool_path(path, tool_path_scope());
}

Status check_tool_path(std::string_view path_text, const ToolPathScope& scope) {
  const std::string shown = unicode::to_utf8_lossy(path_text);
  auto path = resolved(path_text);
  if (!path)
    return fail("Refused: `{}` is not an absolute path. Give the full path, inside the vault.", shown);
  for (const auto& root : scope.allowed_roots)
    if (within(*path, root)) return {};
  if (scope.unattended)
    return fail(
        "Refused: `{}` is outside the vault, and this session runs with nobody watching, so it may only look at the vault, the app's own log and support folders, and the sources the person set up. Touching other folders can make the computer ask the person for permission over something they did not start. Carry on without it, and say in your report what you could not check.",
        shown);
  if (unicode::to_lower(*path).find(".photoslibrary") != std::string::npos)
    return fail("{}", refusal_private(shown));
  const auto privates = private_folders(scope);
  for (const auto& p : privates)
    if (within(*path, p)) return fail("{}", refusal_private(shown));
  for (const auto& p : privates)
    if (within(p, *path))
      return fail(
          "Refused: `{}` contains the person's private folders (Documents, Desktop, Downloads and the like), and walking it would open them. Name a more specific folder that is not one of those.",
          shown);
  return {};
}

}  // namespace qm::tool_path_guard
