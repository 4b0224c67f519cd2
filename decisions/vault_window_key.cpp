/*
 * Turns a vault folder's path into a window key and picks the folders to reopen from a saved list.
 * The key is made from the path's text alone: it is normalised to one spelling, lower-cased, then
 * reduced to letters, digits and underscores. The restore list is filtered against the disk first,
 * and then by key, so two spellings of one vault open one window.
 */
#include "decisions/vault_window_key.hpp"

#include <algorithm>
#include <cctype>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::vault_window_key {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kHiddenFolder = ".quillmere";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Does not follow symbolic links, so a link to a folder gives false. The error_code overload makes
// a failed lookup give false instead of throwing.
bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace

// For example, "C:/Work/./My Vault/" is first normalised to "C:\Work\My Vault" and then becomes
// "c__work_my_vault". Blank input gives an empty key.
std::string key_for_vault(const fs::path& folder) {
  const std::string whole = unicode::path_to_utf8_lossy(folder);
  const std::string_view text = unicode::trim_white_space(whole);
  if (text.empty()) return "";
  std::string prefix;
  std::string_view rest = text;
  if (text.size() >= 2 && text[1] == ':') {
    prefix = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])))) + ":\\";
    rest = text.substr(2);
  } else if (text.size() >= 2 && ((text[0] == '\\' && text[1] == '\\') || (text[0] == '/' && text[1] == '/'))) {
    prefix = "\\\\";
    rest = text.substr(2);
  } else if (is_separator(text[0])) {
    prefix = "\\";
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is taken without a closing separator.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !is_separator(rest[i])) continue;
    const std::string_view part = rest.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." removes the part before it. With nothing to remove, it is dropped under a root but
      // kept in a relative path, so "../a" stays distinct from "a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (prefix.empty()) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string joined = prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '\\';
    joined.append(parts[i]);
  }
  // A relative path that cancels out, such as "a/..", means the current folder.
  if (joined.empty()) joined = ".";
  const std::string lower = unicode::to_lower(joined);
  std::string key;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    // A multi-byte character becomes one underscore, not one per byte; the minimum of 1 keeps the
    // loop advancing.
    const std::size_t length = std::max<std::size_t>(1, unicode::utf8_sequence_length(lower, pos));
    const char c = lower[pos];
    key += length == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ? c : '_';
    pos += length;
  }
  return key;
}

std::optional<fs::path> restore_list_path(const std::optional<fs::path>& cache_folder) {
  // An empty path counts as unknown too; otherwise the result would be a path relative to the
  // current folder.
  if (!cache_folder || cache_folder->empty()) return std::nullopt;
  return *cache_folder / "windows" / "restore.list";
}

bool is_vault_folder(const fs::path& folder) {
  return is_real_folder(folder / kHiddenFolder) || is_real_folder(folder / "Registry");
}

std::vector<std::string> restore_candidates(std::string_view list) {
  std::vector<std::string> out;
  std::vector<std::string> keys;
  for (const std::string_view raw : ascii::split(list, '\n')) {
    const std::string_view line = unicode::trim_white_space(raw);
    if (line.empty()) continue;
    const fs::path folder{std::string(line)};
    if (!is_real_folder(folder) || !is_vault_folder(folder)) continue;
    std::string key = key_for_vault(folder);
    // The first spelling in the list wins and is returned as written, apart from trimming.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    out.emplace_back(line);
  }
  return out;
}

}  // namespace qm::vault_window_key
