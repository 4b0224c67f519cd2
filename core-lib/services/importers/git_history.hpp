#pragma once
// The git history importer: each commit of a repository (read through the
// git program) or of a file of log lines becomes one breadcrumb with its
// author time, repository name and subject, under the kind folder "git".
// Each sync asks git only for commits after the last import and adds them to
// what the source already holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.hpp"
#include "services/importers/importers.hpp"

namespace qm::git_history {

/// How the fields of a line are separated: the git program is asked for the
/// unit separator (0x1F), which no subject holds; log files use "|".
enum class LineFormat { GitOutput, LogFile };

/// One commit line to an entry: hash, author date (RFC 3339), e-mail and
/// subject. GitOutput lines are "hash\x1Fdate\x1Femail\x1Fsubject"; LogFile
/// lines are "hash|date|subject|email", split from both ends (a "|" in the
/// subject stays in it) or "hash|date|subject" without e-mail. A hash seen
/// before, an e-mail other than `author` (when one is given), or a date that
/// does not read gives none.
std::optional<importers::BreadcrumbEntry> parse_line(std::string_view line, LineFormat format,
                                                     const std::optional<std::string>& author,
                                                     const std::string& repo_name,
                                                     std::unordered_set<std::string>& seen);

/// Imports a repository folder's history. Errors: "Not a git repository: {}",
/// "Failed to run git log: {}", "git log failed: {}".
Result<std::uint64_t> import_repo(const BreadcrumbSource& source, const BreadcrumbGitRepo& repo,
                                  const importers::Folders& folders);

/// Imports a file of log lines. Error: "Failed to read git log file: {}".
Result<std::uint64_t> import_log_file(const BreadcrumbSource& source,
                                      const BreadcrumbGitLogFile& log,
                                      const importers::Folders& folders);

}  // namespace qm::git_history
