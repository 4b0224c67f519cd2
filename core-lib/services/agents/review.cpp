/*
 * Checks what a review request is to show and hands the request to the shared queue of open
 * requests. The address check and the path check are separate steps that return cleaned values or
 * an error. Queueing checks nothing itself, so a caller needs to run both checks first and pass on
 * their results.
 */
#include "services/agents/review.hpp"

#include <algorithm>
#include <filesystem>

#include "base/unicode.hpp"
#include "services/agents/open_requests.hpp"

namespace qm::review {
namespace fs = std::filesystem;
namespace {

std::string shown(const fs::path& path) {
  return unicode::path_to_utf8_lossy(path);
}

// The Markdown files directly inside a folder, sorted.
Result<std::vector<std::string>> markdown_files_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("cannot read {}: {}", shown(folder), ec.message());
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A separate error code, so that an entry whose status cannot be read is left out without
    // ending the listing.
    std::error_code entry_ec;
    const fs::path& path = it->path();
    if (path.extension() == ".md" && fs::is_regular_file(path, entry_ec) && !entry_ec)
      found.push_back(path);
  }
  if (found.empty()) return fail("{} holds no Markdown file", shown(folder));
  // Directory iteration has no fixed order; sorting gives an unchanged folder the same list each
  // time.
  std::sort(found.begin(), found.end());
  std::vector<std::string> files;
  files.reserve(found.size());
  for (const auto& path : found)
    files.push_back(shown(path));
  return files;
}

}  // namespace

Result<std::optional<std::string>> check_preview_address(
    const std::optional<std::string>& preview) {
  if (!preview) return std::nullopt;
  std::string_view trimmed = unicode::trim_white_space(*preview);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.starts_with("https://") || trimmed.starts_with("http://"))
    return std::optional<std::string>(std::string(trimmed));
  return fail("preview {} is not a web address (http or https)", trimmed);
}

Result<std::vector<std::string>> resolve_review_files(const std::vector<std::string>& paths,
                                                      std::string_view base) {
  std::vector<std::string> files;
  for (const auto& given : paths) {
    std::string_view trimmed = unicode::trim_white_space(given);
    if (trimmed.empty()) continue;
    fs::path path(trimmed);
    if (!path.is_absolute()) path = fs::path(base) / path;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      auto inside = QM_TRY(markdown_files_in(path));
      // The given order is kept and only a folder's own files are sorted: "b.md" and "notes" under
      // base "/v", with z.md and a.md in notes, give /v/b.md, /v/notes/a.md, /v/notes/z.md.
      files.insert(files.end(), inside.begin(), inside.end());
      continue;
    }
    if (!fs::is_regular_file(path, ec)) return fail("{} does not exist", shown(path));
    if (path.extension() != ".md" && path.extension() != ".html")
      return fail("{} is not a Markdown file or a review-md page", shown(path));
    files.push_back(shown(path));
  }
  if (files.empty()) return fail("no file to show");
  return files;
}

support_records::ReviewRequest queue_review_request(std::optional<std::string> title,
                                                    std::vector<std::string> files,
                                                    std::optional<std::string> preview) {
  return open_requests::queue_open_request("review", std::move(title), std::move(files),
                                           std::move(preview));
}

}  // namespace qm::review
