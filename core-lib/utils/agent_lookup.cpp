#include "utils/agent_lookup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/ascii.hpp"

namespace qm::agent_lookup {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The native Codex program below an npm shim's folder, if there is one.
std::optional<std::string> codex_below_shim(const fs::path& shim) {
  const fs::path folder = shim.parent_path();
  if (folder.empty()) return std::nullopt;
  const fs::path platforms =
      folder / "node_modules" / "@openai" / "codex" / "node_modules" / "@openai";
  std::error_code ec;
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

std::optional<std::string> find_agent_binary(std::string_view name) {
  auto found = which(name);
  if (!found) return std::nullopt;
  if (name == "codex" && ascii::to_lower(*found).ends_with(".cmd")) {
    if (auto native = codex_below_shim(fs::path(*found))) return native;
  }
  return found;
}

}  // namespace qm::agent_lookup
