/*
 * Turns loosely typed request fields into checked values: an enum for the language and the retry
 * kind, a cleaned string for the extension.
 */
#include "records/transcription_records.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace qm::transcription_records {

LanguageChange language_change(const ForceRetranscribeBody& body) {
  if (!body.language) return LanguageChange::Keep;
  // The match is exact, so "Auto" ends up as Set.
  if (body.language->empty() || *body.language == "auto") return LanguageChange::DetectAgain;
  return LanguageChange::Set;
}

Result<std::string> record_extension(const RecordQuery& query) {
  std::string_view given = query.ext;
  // Strips every leading dot: "..M4A" gives "m4a", while "tar.gz" fails on its inner dot.
  while (given.starts_with('.'))
    given.remove_prefix(1);
  std::string ext = ascii::to_lower(given);
  const bool plain = std::ranges::all_of(
      ext, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  // all_of holds for an empty range, so "." needs the separate empty check.
  if (ext.empty() || ext.size() > 8 || !plain) {
    return fail("ext must be 1 to 8 letters or digits: {}", query.ext);
  }
  return ext;
}

Result<RetryKind> retry_kind(const RetryBody& body) {
  std::string kind = ascii::to_lower(body.kind.value_or(""));
  if (kind.empty() || kind == "all") return RetryKind::All;
  if (kind == "audio") return RetryKind::Audio;
  if (kind == "visual") return RetryKind::Visual;
  return fail("kind must be one of: audio, visual, all");
}

}  // namespace qm::transcription_records
