#pragma once
// The transcript-quality rules: recognisable failures of a speech recogniser
// in a finished transcript (a looped phrase, replacement characters, little
// variety, mixed writing systems) and a transcript that ends long before its
// recording does. What they find becomes a note beside the transcript; the
// text itself is never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

/// At most one issue per check, in check order: repetition, replacement
/// characters, diversity, scripts.
std::vector<QualityIssue> detect_issues(std::string_view text);

/// "Quality issues detected (full text preserved): ..." or none.
std::optional<std::string> quality_note(std::string_view text);

/// A note when the transcript ends 30 s or more, and more than 15 %, before
/// the recording does.
std::optional<std::string> coverage_note(double recording_secs, double transcript_end_secs);

}  // namespace qm::transcript_quality
