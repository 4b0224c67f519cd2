#pragma once
// Recognisable failures of a speech recogniser in a finished transcript: a
// looped phrase, replacement characters, little variety, mixed writing
// systems. An issue only annotates the transcript; the text stays whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm::transcript_quality {

struct AdjacentRepetition {
  std::string unit;
  std::uint64_t run = 0;
};
struct ReplacementChars {
  std::uint64_t count = 0;
  double ratio = 0;
};
struct LowDiversity {
  double unique_5gram_ratio = 0;
};
struct MixedScripts {
  std::uint8_t distinct = 0;
  std::uint8_t no_boundary_transitions = 0;
};
using QualityIssue = std::variant<AdjacentRepetition, ReplacementChars, LowDiversity, MixedScripts>;

/// The issue as the transcript note writes it, "adjacent_repetition
/// unit=\"la \" run=5".
std::string issue_text(const QualityIssue& issue);

/// A piece of 3 to 40 bytes repeated at least three times in a row.
struct RepeatedChunk {
  std::string chunk;  // the piece's bytes, broken characters replaced
  std::uint64_t position = 0;
  std::uint64_t run = 0;
};

/// The longest run of copies in a row over piece lengths 3..40 bytes (the
/// shorter piece and the earlier position win a tie); none below 3 copies.
std::optional<RepeatedChunk> detect_repetition(std::string_view text);

}  // namespace qm::transcript_quality
