#include "utils/build_info.hpp"

#include <filesystem>

#include "base/ascii.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/file_text.hpp"

namespace qm::build_info {

namespace {

std::optional<std::string> read_bundle_plist() {
  auto exe = bundled_programs::current_executable();
  if (!exe) return std::nullopt;
  auto text = file_text::read_all(exe->parent_path().parent_path() / "Info.plist");
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The value of `<key>{key}</key>` in a property list's text: the next
// `<string>` element, trimmed; none when absent or empty.
std::optional<std::string> read_bundle_key(std::string_view plist, std::string_view key) {
  std::string marker = "<key>" + std::string(key) + "</key>";
  auto at = plist.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto open = plist.find("<string>", at + marker.size());
  if (open == std::string_view::npos) return std::nullopt;
  open += 8;
  auto close = plist.find("</string>", open);
  if (close == std::string_view::npos) return std::nullopt;
  auto value = ascii::trim(plist.substr(open, close - open), " \t\r\n");
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

const std::optional<std::string>& bundle_build() {
  static const std::optional<std::string> build = []() -> std::optional<std::string> {
    auto plist = read_bundle_plist();
    return plist ? read_bundle_key(*plist, "CFBundleVersion") : std::nullopt;
  }();
  return build;
}

std::string app_version() {
  // Read once: the bundle around a running program does not change version
  // under it, and /health must not touch the disk on every call.
  static const std::string version = [] {
    if (auto plist = read_bundle_plist()) {
      if (auto v = read_bundle_key(*plist, "CFBundleShortVersionString")) return *v;
    }
    return std::string(QM_VERSION);
  }();
  return version;
}

std::string_view git_commit() {
  return QM_GIT_COMMIT;
}

std::string_view git_branch() { return QM_GIT_BRANCH; }

std::string_view package_version() { return QM_VERSION; }

}  // namespace qm::build_info
