/*
 * Settles which path a tool uses, comparing texts alone. A path that normalizes by itself is
 * returned as given; any other is joined to the vault folder and accepted if its normal form is
 * the vault or lies below it.
 */
#include "mcp/vault_path_guard.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace qm::vault_path_guard {
namespace {

std::string not_absolute(std::string_view path_text) {
  return fmt::format(
      "Refused: `{}` is not an absolute path. Give the full path, or one relative to the vault.",
      path_text);
}

std::string climbs_out(std::string_view path_text) {
  return fmt::format("Refused: `{}` climbs out of the vault. Give a path inside the vault.",
                     path_text);
}

}  // namespace

Result<std::string> check_vault_path(std::string_view path_text, std::string_view vault_folder,
                                     path_guard::PathStyle style) {
  if (path_guard::normalize_path(path_text, style)) return std::string(path_text);
  if (path_text.starts_with('~') || ascii::trim(path_text).empty()) {
    return fail(not_absolute(path_text));
  }
  const auto vault_normal = path_guard::normalize_path(vault_folder, style);
  if (!vault_normal) return fail(not_absolute(path_text));

  const char separator = style == path_guard::PathStyle::Windows ? '\\' : '/';
  // Trailing separators go first, so exactly one stands at the join.
  std::string joined(ascii::trim_end(vault_folder, "/\\"));
  joined += separator;
  joined.append(path_text);

  const std::string_view root = ascii::trim_end(*vault_normal, "/");
  const auto joined_normal = path_guard::normalize_path(joined, style);
  // The check for `/` keeps the match to whole folder names: with root `/data/vault`,
  // `/data/vault/a` passes and `/data/vault2` does not. Equality is tested first, so a longer
  // match has a character at `root.size()`.
  if (joined_normal && (*joined_normal == root || (joined_normal->starts_with(root) &&
                                                   (*joined_normal)[root.size()] == '/'))) {
    return joined;
  }
  return fail(climbs_out(path_text));
}

}  // namespace qm::vault_path_guard
