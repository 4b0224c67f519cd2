#pragma once
// The clues the person adds to a period of their life: one note each under
// the Notes folder's "life/clues/<year>", read back by the piece's back.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace qm::life_clues {

/// Writes the clue note and answers its path. The period and the text are
/// trimmed; the period is written through the YAML writer, so no quote or
/// line break of it can add a key. Two clues of one second get two files.
/// Errors: "Nothing to add" (a blank text), "No period to add the clue to"
/// (a blank period), the system's text of a failed write.
Result<std::filesystem::path> write_clue(const std::filesystem::path& notes,
                                         std::string_view period, std::string_view text,
                                         std::chrono::system_clock::time_point now);

/// The period text as a file-name part: every character but A-Z, a-z, 0-9
/// and "-" made "_".
std::string clue_slug(std::string_view period);

}  // namespace qm::life_clues
