#pragma once
// The geocoding worker: gives located photos and videos a locality and a
// country through the daemon's own `geocode-batch` command, keeping every
// answer in a cache of coordinate cells (a thousandth of a degree) so that
// each cell is asked about once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "records/geocode_records.hpp"
#include "services/entities/known_places.hpp"
#include "workers/worker_types.hpp"

namespace qm::geocoding_processor {

using geocode_records::GeocodeCache;
using geocode_records::GeocodeResult;
using geocode_records::Place;
using known_places::KnownPlace;

using CellKey = std::pair<std::int64_t, std::int64_t>;

/// A coordinate's cell: each part times 1000, rounded half away from zero
/// (not a number: 0; saturating at the 64-bit ends).
CellKey cell_of(double latitude, double longitude);
/// "59329,18069".
std::string cache_key(const CellKey& key);
/// Finite, within range, and not both 0.
bool is_valid_coordinate(double latitude, double longitude);
/// An entry with neither a non-blank locality nor a non-blank country.
bool is_unnameable(const Place& place);

/// The known place nearest to the position among those whose radius reaches
/// it (great-circle distance); the earlier place wins a tie.
std::optional<KnownPlace> nearest_place(const std::vector<KnownPlace>& places, double latitude,
                                        double longitude);

/// $XDG_DATA_HOME / app / "photokit" / "geocode-cache.json".
std::filesystem::path cache_path();
/// An empty cache when the file is missing or does not read.
GeocodeCache load_cache(const std::filesystem::path& file);
/// Written whole through a temporary file, so a crash leaves the old cache.
Status save_cache(const std::filesystem::path& file, const GeocodeCache& cache);

struct GeocodePlan {
  std::vector<CellKey> to_look_up;  // distinct, in order of first appearance
  std::uint64_t cached = 0, rejected = 0;
};
GeocodePlan plan_lookups(const std::vector<std::pair<double, double>>& coordinates,
                         const GeocodeCache& cache);

/// Runs the helper program with "geocode-batch" over the cell centres.
Result<std::vector<GeocodeResult>> ask_helper(const std::filesystem::path& program,
                                              const std::vector<CellKey>& keys);

/// What one pass did.
struct PassCounts {
  std::uint64_t pending = 0, written = 0, unchanged = 0, cache_hits = 0, skipped = 0, asked = 0,
                resolved = 0, throttled = 0, unavailable = 0;
};

/// The worker's state between passes.
class Geocoder {
 public:
  Geocoder(std::filesystem::path helper, std::filesystem::path cache_file,
           worker_types::WorkerInputs inputs);
  /// One pass: query, ask, cache, write notes. None when the pass ended
  /// early (no index, nothing pending, transcription active).
  std::optional<PassCounts> pass();
  /// Seconds to wait before the next pass (0, or 60 doubling to 1800).
  std::chrono::seconds backoff() const { return backoff_; }
  const GeocodeCache& cache() const { return cache_; }

 private:
  std::filesystem::path helper_, cache_file_;
  worker_types::WorkerInputs inputs_;
  GeocodeCache cache_;
  std::chrono::seconds backoff_{0};
};

/// The worker's body.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::geocoding_processor
