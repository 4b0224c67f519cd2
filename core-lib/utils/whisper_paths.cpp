/*
 * Tries the candidate names in the order given, so the caller lists its preferred name first.
 */
#include "utils/whisper_paths.hpp"

#include "utils/path_text.hpp"

namespace qm::whisper {

std::optional<std::string> first_existing_candidate(std::vector<std::string> candidates,
                                                    const std::filesystem::path& folder) {
  for (const auto& name : candidates) {
    auto joined = folder / name;
    // Takes the error instead of an exception, so an unreadable candidate is passed over.
    std::error_code ec;
    if (std::filesystem::is_regular_file(joined, ec)) return path_text::lossy(joined);
  }
  return std::nullopt;
}

}  // namespace qm::whisper
