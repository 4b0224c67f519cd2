#pragma once
// Locating program files of the transcription engine in a folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::whisper {

/// The first candidate name that, joined to `folder`, names an existing
/// regular file, as text (invalid UTF-8 replaced by U+FFFD); none otherwise.
std::optional<std::string> first_existing_candidate(std::vector<std::string> candidates,
                                                    const std::filesystem::path& folder);

}  // namespace qm::whisper
