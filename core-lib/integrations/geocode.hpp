#pragma once
// Offline reverse geocoding: the nearest city of Debian's geonames table
// within 30 km names a position. Behind the daemon's `geocode-batch` command.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "records/geocode_records.hpp"

namespace qm::geocode {

inline constexpr double kMaxDistanceMeters = 30'000;

/// Great-circle distance in metres (haversine, Earth radius 6,371,000 m).
double distance_meters(double lat1, double lon1, double lat2, double lon2);

/// The place of one position: the nearest city within 30 km; every field
/// absent when there is none.
geocode_records::GeocodeResult reverse(double latitude, double longitude);

/// The `geocode-batch` exchange: a JSON array of points in, a JSON array of
/// answers out (one per point, in order). Input that is not such an array
/// is an error.
Result<std::string> answer_batch(std::string_view points_json);

}  // namespace qm::geocode
