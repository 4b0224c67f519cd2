/*
 * Works out the figures of a migration preview and checks a run request against that preview.
 * Scores must already be stored in each folder's enrichment_score when recommended_primary_index
 * runs, since it compares that field and does no scoring itself.
 */
#include "records/migration_records.hpp"

#include <algorithm>

namespace qm::migration_records {

std::uint8_t percent_of(std::uint64_t part, std::uint64_t base) {
  if (base == 0) return 0;
  // Multiplying in long double keeps part * 100 from wrapping at 64 bits; 2 of 3 gives 66.67,
  // which the cast cuts to 66.
  const long double pct = static_cast<long double>(part) * 100 / static_cast<long double>(base);
  // The cap comes before the narrowing because a value such as 300 does not fit in eight bits.
  return static_cast<std::uint8_t>(std::min<long double>(pct, 100));
}

std::uint8_t enrichment_score(const OldFolderInfo& folder) {
  const unsigned sum =
      40u * folder.voice_transcribed_pct + 35u * folder.captioned_pct + 25u * folder.triaged_pct;
  // Percentages of 50, 80 and 20 give 2000 + 2800 + 500 = 5300, so a score of 53.
  return static_cast<std::uint8_t>(sum / 100);
}

std::uint64_t recommended_primary_index(const std::vector<OldFolderInfo>& folders) {
  if (folders.size() < 2) return 0;
  std::uint64_t best = 0;
  for (std::uint64_t i = 1; i < folders.size(); ++i) {
    if (folders[i].enrichment_score >= folders[best].enrichment_score) best = i;
  }
  return best;
}

Status check_v4_run_body(const V4RunBody& body, const V4MigrationPreview& preview) {
  // With no old folders in the preview nothing matches, so every body is refused.
  const bool known = std::ranges::any_of(
      preview.old_folders, [&](const OldFolderInfo& f) { return f.name == body.primary_folder; });
  if (!known)
    return fail("primary_folder must name one of the old folders: {}", body.primary_folder);
  return {};
}

}  // namespace qm::migration_records
