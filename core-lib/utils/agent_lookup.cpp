/*
 * Turns a program name into a path in stages: a walk over PATH inside this process, then a
 * question to the user's login shell, and for one tool a last step from a shim to the program
 * below it. The walk comes first because the shell runs a whole profile and can block the caller
 * up to the time limit. No result is cached, so a repeated call does the work again.
 */
#include "utils/agent_lookup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/process.hpp"

namespace qm::agent_lookup {
namespace {

namespace fs = std::filesystem;

// Folders usually pass the X_OK test too, hence the regular-file check. A missing path or a failed
// stat gives false rather than an exception.
bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("agent_lookup");
  return l;
}

// The name goes unquoted into a shell command line, so spaces, quotes and ";" must not get
// through: "a;b" is refused. A leading "-" would be read as an option.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name)
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '.' &&
        c != '_' && c != '+' && c != '-')
      return false;
  return true;
}

std::string login_shell() {
  if (const char* shell = std::getenv("SHELL"); shell && shell[0] == '/' && ::access(shell, X_OK) == 0)
    return shell;
  // The strings of `pw` live in this buffer, so the shell path must be copied into the returned
  // string before the function ends.
  std::string buf(16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] == '/' && ::access(found->pw_shell, X_OK) == 0)
    return found->pw_shell;
  return "/bin/sh";
}

// The native Codex program below an npm shim's folder, if there is one.
std::optional<std::string> codex_below_shim(const fs::path& shim) {
  const fs::path folder = shim.parent_path();
  if (folder.empty()) return std::nullopt;
  const fs::path platforms =
      folder / "node_modules" / "@openai" / "codex" / "node_modules" / "@openai";
  std::error_code ec;
  // A missing folder sets `ec` and the loop never starts. The inner walk has its own error code,
  // so one platform folder without "vendor" does not end the search of the others.
  for (fs::directory_iterator it(platforms, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator v(it->path() / "vendor", inner), vend; !inner && v != vend;
         v.increment(inner)) {
      const fs::path candidate = v->path() / "bin" / "codex.exe";
      std::error_code exists;
      if (fs::is_regular_file(candidate, exists)) return candidate.string();
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> which(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_file(fs::path(name))) return std::string(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    // For "/a::/b" the pieces are "/a", "" and "/b"; the empty one, which shells take as the
    // current folder, is skipped.
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      const fs::path candidate = fs::path(folder) / fs::path(name);
      if (is_executable_file(candidate)) return candidate.string();
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

PathLookup resolve_user_path(std::string_view name, std::chrono::milliseconds limit) {
  if (!is_plain_name(name)) return {};
  process::RunOptions options;
  options.time_limit = limit;
  options.output_cap = 64 * 1024;
  options.stdin_data = std::string();
  auto ran = process::run(login_shell(), {"-ilc", "command -v " + std::string(name)}, options);
  if (!ran) return {};
  if (ran->timed_out) {
    logger()->warn("login-shell lookup for '{}' timed out after {}s — reporting UNKNOWN, not absent (a slow profile is not a missing tool)",
                   name, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    return {};
  }
  // No exit code means no answer, so the state stays Unknown; a nonzero code counts as Absent.
  if (!ran->status.code) return {};
  if (*ran->status.code != 0) return {PathLookupState::Absent, {}};
  // An interactive profile may print lines of its own first: the answer is the last.
  std::string_view out = ascii::trim(ran->stdout_text);
  if (const auto nl = out.rfind('\n'); nl != std::string_view::npos) out = ascii::trim(out.substr(nl + 1));
  // For an alias or a builtin the shell prints a definition or the bare name, not a path, and that
  // ends as Absent.
  if (out.empty() || out.front() != '/' || !is_executable_file(fs::path(out))) return {PathLookupState::Absent, {}};
  return {PathLookupState::Found, std::string(out)};
}

std::optional<std::string> which_for_user(std::string_view name) {
  if (auto found = which(name)) return found;
  // `which` has already checked a name with a slash as it stands.
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  auto asked = resolve_user_path(name);
  if (asked.state == PathLookupState::Found) return asked.path;
  // Absent and Unknown both end here, so callers cannot tell a timeout from a missing tool.
  return std::nullopt;
}

std::optional<std::string> find_agent_binary(std::string_view name) {
  auto found = which_for_user(name);
  if (!found) return std::nullopt;
  if (name == "codex" && ascii::to_lower(*found).ends_with(".cmd")) {
    if (auto native = codex_below_shim(fs::path(*found))) return native;
  }
  return found;
}

}  // namespace qm::agent_lookup
