#pragma once
// What the transcription worker notes about a transcript that looks complete
// but may not be: repetition, undecodable characters, little variety, mixed
// writing systems, or a transcript that ends long before the recording. The
// transcript itself is never changed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/transcript_quality.hpp"

namespace qm::quality_notes {

/// At most one issue per check, in check order: repetition, replacement
/// characters, diversity, scripts.
std::vector<transcript_quality::QualityIssue> detect_issues(std::string_view text);

/// "Quality issues detected (full text preserved): ..." or none.
std::optional<std::string> quality_note(std::string_view text);

/// A note when the transcript ends 30 s or more, and more than 15 %, before
/// the recording does.
std::optional<std::string> coverage_note(double recording_secs, double transcript_end_secs);

}  // namespace qm::quality_notes
