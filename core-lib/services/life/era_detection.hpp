#pragma once
// Eras the archive itself suggests: runs of consecutive years spent mostly in
// one place, or of up to four years without one, from the index's photos,
// videos and voice memos per year, place and person. Reads only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "registry/read_only.hpp"

namespace qm::era_detection {

struct YearProfile {
  std::int32_t year = 0;
  std::optional<std::string> dominant_place;
  std::map<std::string, std::int64_t> places;
  std::map<std::string, std::int64_t> people;
  std::int64_t items = 0;
};

struct EraCandidate {
  std::string slug;
  std::string name;
  std::string date_start;  // "YYYY-01"
  std::string date_end;    // "YYYY-12"
  std::int64_t photo_count = 0;
  std::vector<std::string> top_places;
  std::vector<std::string> top_people;
  friend bool operator==(const EraCandidate&, const EraCandidate&) = default;
};

/// The year profiles of the rows, in ascending year order.
std::vector<YearProfile> year_profiles(const registry::EraRows& rows);
/// The profiles cut into runs, each made an era, newest first.
std::vector<EraCandidate> eras_of(const std::vector<YearProfile>& profiles);
/// One run of consecutive years as an era.
EraCandidate era_from_run(const std::vector<YearProfile>& run);
/// The three names with the highest counts (equal counts by name).
std::vector<std::string> top_three(const std::map<std::string, std::int64_t>& counts);

/// The eras of one identity's items (all identities' with none), newest first.
Result<std::vector<EraCandidate>> detect(const registry::ReadOnlyIndex& index,
                                         const std::optional<std::string>& identity_id);

}  // namespace qm::era_detection
