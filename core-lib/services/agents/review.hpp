#pragma once
// The checks of a request to show notes in the desktop application's review
// view: the preview must be a web address, every path must name a Markdown
// file (or a review page), a folder stands for the Markdown files directly
// inside it. Nothing here reads a file's content or changes anything on disk.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "records/support_records.hpp"

namespace qm::review {

/// The preview trimmed, when it starts with "https://" or "http://"; none
/// when absent or blank. Error: "preview {} is not a web address (http or
/// https)".
Result<std::optional<std::string>> check_preview_address(const std::optional<std::string>& preview);

/// The files to show, in order: a relative path counts from `base`, a folder
/// gives its ".md" files sorted by name. Errors (the first failing path ends
/// the check): "cannot read {}: {}", "{} holds no Markdown file", "{} does
/// not exist", "{} is not a Markdown file or a review-md page", and "no file
/// to show" when no path was given.
Result<std::vector<std::string>> resolve_review_files(const std::vector<std::string>& paths,
                                                      std::string_view base);

/// Queues the request of kind "review" for the desktop application.
support_records::ReviewRequest queue_review_request(std::optional<std::string> title,
                                                    std::vector<std::string> files,
                                                    std::optional<std::string> preview);

}  // namespace qm::review
