#include "integrations/geocode.hpp"

#include <geonames/geonames.h>

#include <cmath>
#include <vector>

#include "codec/codec.hpp"
#include "integrations/country_names.hpp"

namespace qm::geocode {
namespace {

struct City {
  std::string name, state, country;
  double latitude = 0, longitude = 0;
};

// The whole table, read once per process (a few tens of thousands of cities).
const std::vector<City>& cities() {
  static const std::vector<City> table = [] {
    std::vector<City> out;
    const int n = geonames_get_n_cities();
    out.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (int i = 0; i < n; ++i) {
      GeonamesCity* city = geonames_get_city(i);
      if (city == nullptr) continue;
      auto text = [](const gchar* s) { return s ? std::string(s) : std::string(); };
      // The country by its code, in the names the system writes everywhere
      // ("South Korea"); the library's own name only for a city without one.
      const std::string code = text(geonames_city_get_country_code(city));
      out.push_back({text(geonames_city_get_name(city)), text(geonames_city_get_state(city)),
                     code.empty() ? text(geonames_city_get_country(city))
                                  : country_names::country_name_for_code(code),
                     geonames_city_get_latitude(city), geonames_city_get_longitude(city)});
      geonames_city_free(city);
    }
    return out;
  }();
  return table;
}

std::optional<std::string> non_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

double distance_meters(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRadians = M_PI / 180.0;
  const double p1 = lat1 * kRadians, p2 = lat2 * kRadians;
  const double dp = (lat2 - lat1) * kRadians, dl = (lon2 - lon1) * kRadians;
  const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                   std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * std::asin(std::sqrt(std::min(1.0, a))) * 6'371'000.0;
}

geocode_records::GeocodeResult reverse(double latitude, double longitude) {
  geocode_records::GeocodeResult result;
  // Without a table nothing can be named, which is not the same as a place
  // far from every city: say so, so the answer is not kept as "no place".
  if (cities().empty()) {
    result.error = "no geocoder: the offline place table is empty";
    return result;
  }
  const City* best = nullptr;
  double best_distance = kMaxDistanceMeters;
  for (const auto& city : cities()) {
    // A cheap box first: a degree of latitude is about 111 km.
    if (std::abs(city.latitude - latitude) > 0.5) continue;
    const double d = distance_meters(latitude, longitude, city.latitude, city.longitude);
    if (d <= best_distance) {
      best_distance = d;
      best = &city;
    }
  }
  if (best == nullptr) return result;
  result.locality = non_empty(best->name);
  result.country = non_empty(best->country);
  result.admin_area = non_empty(best->state);
  return result;
}

Result<std::string> answer_batch(std::string_view points_json) {
  auto points = QM_TRY(codec::from_json<std::vector<geocode_records::GeocodePoint>>(points_json));
  std::vector<geocode_records::GeocodeResult> answers;
  answers.reserve(points.size());
  for (const auto& p : points)
    answers.push_back(reverse(p.latitude, p.longitude));
  return codec::to_json(answers);
}

}  // namespace qm::geocode
