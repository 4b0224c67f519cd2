/*
 * Finds programs that sit in the same folder as the running executable. The folder comes from the
 * /proc/self/exe link, and a list of candidate file names is then tried in it in order, the first
 * regular file winning. Failures to find the folder travel as Errors up to find_executable, which
 * turns them into none.
 */
#include "utils/bundled_programs.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace qm::bundled_programs {
namespace fs = std::filesystem;

Result<fs::path> current_executable() {
  std::error_code ec;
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
    // The error code keeps an entry that cannot be examined from throwing; it just counts as no
    // match.
    std::error_code ec;
    if (fs::is_regular_file(joined, ec)) return unicode::path_to_utf8_lossy(joined);
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> find_executable_in_dir(const fs::path& folder, std::string_view name) {
  static constexpr std::string_view kExtensions[] = {"exe", "cmd", "bat", "ps1"};
  std::vector<std::string> candidates;
  auto add = [&](std::string_view n) {
    for (auto ext : kExtensions)
      candidates.push_back(fmt::format("{}.{}", n, ext));
    candidates.emplace_back(n);
  };
  // For "tmux" the list holds ten names, psmux.exe to psmux and then tmux.exe to tmux, so a psmux
  // file wins when both are there.
  if (name == "tmux") add("psmux");
  add(name);
  return first_existing_candidate(std::move(candidates), folder);
}

}  // namespace qm::bundled_programs
