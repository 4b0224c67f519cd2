/*
 * Settles which vault the process serves and derives its per-user paths. The vault value sits in
 * one process-wide slot that can be filled a single time, and vault_root falls back to the default
 * folder when the slot holds none. Reading the slot also closes it, so fix_vault_value has to run
 * before anything asks for the vault. The cache folder, port file and agent working folder hang
 * off the vault path passed in, and enter_working_folder moves the process there once the home
 * folder check has passed.
 */
#include "app/app_folders.hpp"

#include <mutex>

#include <fmt/format.h>

#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "utils/port_file.hpp"
#include "utils/user_dirs.hpp"
#include "utils/vault_paths.hpp"

namespace qm::app_folders {
namespace fs = std::filesystem;
namespace {

struct FixedValue {
  std::once_flag once;
  std::optional<std::string> value;
};

// A function-local static is built on first use, so callers that run during static initialisation
// still find it ready.
FixedValue& fixed() {
  static FixedValue f;
  return f;
}

bool is_vault_flag(std::string_view arg) {
  return arg == "--vault" || arg.starts_with("--vault=");
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

/// A folder's text as the home comparison sees it.
std::string comparable(const fs::path& p) {
  // Both sides of the comparison go through the same steps, so " /Home/Work/ " and "/home/work"
  // come out equal. A bare "/" loses its only character and becomes the empty text.
  std::string text(ascii::trim(p.string()));
  for (char& c : text)
    if (c == '\\') c = '/';
  while (!text.empty() && text.back() == '/') text.pop_back();
  return ascii::to_lower(text);
}

}  // namespace

Result<fs::path> resolve_session_folder(const fs::path& agent_cwd, const fs::path& home) {
  if (ascii::trim(agent_cwd.string()).empty())
    return fail(std::string(
        "No folder resolved, so there is nowhere safe to start a session. Nothing was spawned — a session with no "
        "folder of its own opens in whatever directory the app was launched from."));
  if (comparable(agent_cwd) == comparable(home))
    return fail(fmt::format(
        "Refusing to start a session in {}: that is the home folder, not a folder of ours. Nothing was spawned.",
        agent_cwd.string()));
  return agent_cwd;
}

std::optional<std::string> vault_argument_value(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!is_vault_flag(arg)) continue;
    std::string value;
    // The bare flag takes whatever argument follows, even one that looks like a flag. As the last
    // argument it leaves the value empty, which the blank check below turns into none.
    if (arg == "--vault") {
      if (i + 1 < args.size()) value = args[i + 1];
    } else {
      value = arg.substr(std::string_view("--vault=").size());
    }
    // The first vault flag ends the search even when its value is blank: "--vault=" followed by
    // "--vault /v" gives none, while has_vault_argument still answers true for the same arguments.
    if (ascii::trim(value).empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool has_vault_argument(std::span<const std::string> args) {
  for (const auto& arg : args)
    if (is_vault_flag(arg)) return true;
  return false;
}

void fix_vault_value(std::optional<std::string> value) {
  std::call_once(fixed().once, [&] { fixed().value = std::move(value); });
}

std::optional<std::string> vault_value() {
  // Asking closes the slot with no value if nothing was fixed earlier, so the answer cannot change
  // during the life of the process.
  fix_vault_value(std::nullopt);
  return fixed().value;
}

fs::path home_dir() {
  auto home = user_dirs::home_dir();
  return home ? fs::path(*home) : fs::path();
}

fs::path default_vault_dir() { return home_dir() / user_dirs::app_name(); }

fs::path vault_root() {
  if (auto value = vault_value()) return fs::path(*value);
  return default_vault_dir();
}

bool is_vault_folder(const fs::path& folder) {
  return is_dir(folder / ".quillmere") || is_dir(folder / "Registry");
}

fs::path logs_dir() { return user_dirs::app_logs_dir(); }

fs::path cache_dir() { return user_dirs::app_cache_dir(); }

fs::path vault_cache_dir(const fs::path& vault) {
  return vault_paths::vault_cache_dir_for(cache_dir(), vault);
}

fs::path port_file_path(const fs::path& vault) {
  return vault_cache_dir(vault) / vault_paths::kDaemonPortFile;
}

std::optional<std::uint16_t> daemon_port(const fs::path& vault) {
  return port_file::read_port(port_file_path(vault));
}

void enter_working_folder(const fs::path& vault) {
  // The folder this process is in, as the log shows it.
  const auto here = [] {
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    return ec ? std::string("?") : unicode::path_to_utf8_lossy(current);
  };
  std::error_code ec;
  const fs::path agent_cwd = vault_cache_dir(vault) / "agent-cwd";
  // The error is not examined here: if the folder could not be made, the move below fails and its
  // reason is logged.
  fs::create_directories(agent_cwd, ec);
  auto folder = resolve_session_folder(agent_cwd, home_dir());
  if (!folder) {
    app_log::log_line("floor", fmt::format("could not establish a working directory ({}) — this process stays in {}",
                                           folder.error().display(), here()));
    return;
  }
  fs::current_path(*folder, ec);
  if (ec) {
    app_log::log_line("floor", fmt::format("could not move to {} ({}) — still in {}",
                                           unicode::path_to_utf8_lossy(*folder), ec.message(), here()));
    return;
  }
  app_log::log_line("floor", fmt::format("working directory set to {}", unicode::path_to_utf8_lossy(*folder)));
}

fs::path config_dir(const fs::path& vault) { return vault / ".quillmere"; }

}  // namespace qm::app_folders
