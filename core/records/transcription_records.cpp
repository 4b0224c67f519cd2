#include "records/transcription_records.hpp"

#include <algorithm>
#include <cctype>

namespace qm::transcription_records {

LanguageChange language_change(const ForceRetranscribeBody& body) {
  if (!body.language) return LanguageChange::Keep;
  if (body.language->empty() || *body.language == "auto") return LanguageChange::DetectAgain;
  return LanguageChange::Set;
}

Result<RetryKind> retry_kind(const RetryBody& body) {
  std::string kind = body.kind.value_or("");
  std::ranges::transform(kind, kind.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (kind.empty() || kind == "all") return RetryKind::All;
  if (kind == "audio") return RetryKind::Audio;
  if (kind == "visual") return RetryKind::Visual;
  return fail("kind must be one of: audio, visual, all");
}

}  // namespace qm::transcription_records
