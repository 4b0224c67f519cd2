#pragma once
// The records of reverse geocoding: the points handed to the `geocode-batch`
// command and its answers, and the geocoding worker's cache of places by
// coordinate cell.

#include <map>
#include <optional>
#include <string>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::geocode_records {

struct GeocodePoint {
  double latitude = 0;
  double longitude = 0;
};

struct GeocodeResult {
  std::optional<std::string> locality, country, admin_area, sub_locality, error;
};

/// A cached answer; neither field: the cell has no place.
struct Place {
  std::optional<std::string> locality, country;
};

struct GeocodeCache {
  std::map<std::string, Place> entries;
};

}  // namespace qm::geocode_records

namespace qm::codec {

template <>
struct Describe<geocode_records::GeocodePoint> {
  using R = geocode_records::GeocodePoint;
  static constexpr std::string_view name = "Coord";  // the name its readers give
  static constexpr auto fields =
      std::make_tuple(field("latitude", &R::latitude), field("longitude", &R::longitude));
};

template <>
struct Describe<geocode_records::GeocodeResult> {
  using R = geocode_records::GeocodeResult;
  static constexpr std::string_view name = "GeocodeResult";
  static constexpr auto fields =
      std::make_tuple(field("locality", &R::locality).default_value(),
                      field("country", &R::country).default_value(),
                      field("adminArea", &R::admin_area).default_value(),
                      field("subLocality", &R::sub_locality).default_value(),
                      field("error", &R::error).default_value());
};

template <>
struct Describe<geocode_records::Place> {
  using R = geocode_records::Place;
  static constexpr std::string_view name = "Place";
  static constexpr auto fields =
      std::make_tuple(field("locality", &R::locality).default_value().skip_if_none(),
                      field("country", &R::country).default_value().skip_if_none());
};

template <>
struct Describe<geocode_records::GeocodeCache> {
  using R = geocode_records::GeocodeCache;
  static constexpr std::string_view name = "GeocodeCache";
  static constexpr auto fields = std::make_tuple(field("entries", &R::entries));
};

}  // namespace qm::codec
