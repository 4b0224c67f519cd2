#pragma once
// What entity generation keeps in and asks of the index: the social-graph
// cache (photos per person and year, photos two people share per year,
// photos per place title and month, a country per place title), rebuilt for
// one identity in one transaction, and the few item questions the library
// steps ask (first and last sighting of a name, the keys that match library
// photos, rows still without people, the favourite photo of a locality).
// Every statement is limited to one identity.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "registry/index.hpp"

namespace qm::registry {

/// The rows of an identity's social-graph cache.
struct SocialGraphRows {
  struct Yearly {
    std::string person;
    int32_t year = 0;
    uint32_t count = 0;
  };
  /// `a` is never greater than `b` in byte order.
  struct Pair {
    std::string a, b;
    int32_t year = 0;
    uint32_t count = 0;
  };
  /// Rows of one title and month add up.
  struct Place {
    std::string place, month;  // month "YYYY-MM"
    uint32_t count = 0;
  };
  std::vector<Yearly> yearly;
  std::vector<Pair> pairs;
  std::vector<Place> places;
  std::map<std::string, std::string> countries;  // place title -> country code
};

/// The identity's rows of the yearly table (the cache counts as filled when
/// there is one); an error when the statement fails.
Result<int64_t> social_graph_yearly_rows(const RegistryIndex& index, std::string_view identity_id);

/// Replaces the identity's four tables with `rows` in one transaction: a
/// failure leaves the old rows. Places whose months add up to fewer than
/// `min_place_photos` photos are left out.
Status replace_social_graph(const RegistryIndex& index, std::string_view identity_id,
                            const SocialGraphRows& rows, uint32_t min_place_photos);

/// One place title of the cache over all its months.
struct CachedPlace {
  std::string name;
  int64_t total_photos = 0;
  std::string first_month, last_month;
  int64_t visit_months = 0;
};
/// Most photos first.
Result<std::vector<CachedPlace>> cached_places(const RegistryIndex& index,
                                               std::string_view identity_id);
/// Place title -> country code.
Result<std::map<std::string, std::string>> cached_place_countries(const RegistryIndex& index,
                                                                  std::string_view identity_id);
/// Photos shared by two different people over all years, each unordered
/// pair once (names in byte order).
Result<std::map<std::pair<std::string, std::string>, int64_t>> cached_pair_totals(
    const RegistryIndex& index, std::string_view identity_id);
/// Person -> (first year, last year) of the yearly table.
Result<std::map<std::string, std::pair<int32_t, int32_t>>> cached_year_spans(
    const RegistryIndex& index, std::string_view identity_id);

/// The identity's items that name people and have a capture time: their
/// people text and capture time (Unix seconds), read once for all the
/// person notes of a run.
struct PeopleSighting {
  std::string people;
  double captured_at = 0;
};
Result<std::vector<PeopleSighting>> people_sightings(const RegistryIndex& index,
                                                     std::string_view identity_id);

/// A photo or video row's keys, as the library matching reads them.
struct PhotoKey {
  std::string photo_uuid;
  std::optional<std::string> cloud_identifier;
};
/// In the order the index gives them.
Result<std::vector<PhotoKey>> photo_keys(const RegistryIndex& index, std::string_view identity_id);

/// The identity's photos and videos without people (0 when the statement fails).
int64_t count_items_without_people(const RegistryIndex& index, std::string_view identity_id);
/// Sets people on the identity's rows of each photo_uuid whose people is
/// still empty, all in one transaction; answers the rows changed.
Result<uint64_t> fill_empty_people(const RegistryIndex& index, std::string_view identity_id,
                                   const std::vector<std::pair<std::string, std::string>>& people);

/// The identity's favourite, else latest, photo of `locality`.
Result<std::optional<std::string>> best_locality_photo(const RegistryIndex& index,
                                                       std::string_view identity_id,
                                                       std::string_view locality);

}  // namespace qm::registry
