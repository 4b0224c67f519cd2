#pragma once
// Studios: long-running agent sessions with a remit, each a folder of the
// vault's studios folder holding its charter, queue of briefs, lessons and
// log. Finding the studios folder of a vault, listing its studios and
// making a new one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "decisions/studio_summary.hpp"

namespace qm::studios {

/// The studios folder of a vault, relative to it: "Notes/leadloom/studios"
/// for a revenue-map vault, "Notes/quillmere/studios" otherwise.
std::string studios_folder(const std::filesystem::path& vault);

/// Whether the studio's CHARTER.md is a file.
bool has_charter(const std::filesystem::path& vault, std::string_view name);

/// Every studio of the vault, by name.
std::vector<studio_summary::StudioSummary> list_studios(const std::filesystem::path& vault);

/// What a new studio is made of.
struct NewStudio {
  std::string name;
  std::string title;    // empty: made from the name
  std::string purpose;
  std::optional<std::string> makes;  // words, software or memories
  std::string today;                 // "%Y-%m-%d"
};

/// Makes the studio (charter, lessons, log, queue and its media folder) and
/// answers its summary; the error is the refusal text.
Result<studio_summary::StudioSummary> make_studio(const std::filesystem::path& vault, const NewStudio& studio);

}  // namespace qm::studios
