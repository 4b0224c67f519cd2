/*
 * Fills in place names in the notes of located items, one batch per pass. `run` owns a `Geocoder`
 * and calls its `pass`, which queries the index for waiting rows, asks the helper program about
 * cells the cache lacks, and then writes names from the cache into the notes. The lookup must come
 * before the writing, because the cache is the only way answers reach the notes. The cache and the
 * back-off live in the `Geocoder` across passes, and `run` reads the back-off and the counts to
 * decide how long to wait.
 */
#include "workers/geocoding_processor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "integrations/geocode.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "utils/atomic_write.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/file_text.hpp"
#include "utils/periodic.hpp"
#include "utils/process.hpp"
#include "utils/user_dirs.hpp"
#include "workers/note_update.hpp"

namespace qm::geocoding_processor {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kBatchLimit = 200;
// The normal period is also the first back-off step; doubling it gives 60, 120, 240, 480 and 960
// s, and the next step, 1920, is cut to 1800.
constexpr std::chrono::seconds kPeriod{60};
constexpr std::chrono::seconds kMaxBackoff{1800};
constexpr std::chrono::seconds kThrottlePause{10};

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("geocoding_processor");
  return l;
}

// The special cases come before the cast because converting a NaN or an out-of-range double to an
// integer is undefined in C++. For example, 18.0686 becomes 18068.6 and then 18069.
std::int64_t key_part(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value * 1000.0);  // halves away from zero
  if (rounded >= 9.2233720368547758e18) return INT64_MAX;
  if (rounded <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::optional<KnownPlace> nearest_place(const std::vector<KnownPlace>& places, double latitude,
                                        double longitude) {
  std::optional<KnownPlace> best;
  double best_distance = 0;
  for (const auto& place : places) {
    const double d = geocode::distance_meters(latitude, longitude, place.latitude, place.longitude);
    // Written as a negated comparison so that a NaN distance or radius also drops the place;
    // `radius < d` would let it through.
    if (!(place.radius_meters >= d)) continue;
    // `best_distance` means nothing until `best` is set, so `best` is tested first.
    if (!best || d < best_distance) {
      best = place;
      best_distance = d;
    }
  }
  return best;
}

CellKey cell_of(double latitude, double longitude) {
  return {key_part(latitude), key_part(longitude)};
}

// `unnameable_keys` reads this form back, so the two must change together, and keys already saved
// in the cache file depend on it too.
std::string cache_key(const CellKey& key) {
  return std::to_string(key.first) + "," + std::to_string(key.second);
}

// A zero in just one part is accepted, as are the limits themselves, such as latitude 90 or
// longitude -180.
bool is_valid_coordinate(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && std::abs(latitude) <= 90 &&
         std::abs(longitude) <= 180 && !(latitude == 0 && longitude == 0);
}

// Such an entry is still useful in the cache: it records that the cell was asked about, so it is
// not asked again.
bool is_unnameable(const Place& place) {
  return !unicode::trimmed_or_none(place.locality) && !unicode::trimmed_or_none(place.country);
}

fs::path cache_path() {
  return user_dirs::app_data_dir() / "photokit" / "geocode-cache.json";
}

// Falling back to an empty cache costs repeated lookups but does not stop the worker.
GeocodeCache load_cache(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (!text) return {};
  auto cache = codec::from_json<GeocodeCache>(*text);
  return cache ? std::move(*cache) : GeocodeCache{};
}

Status save_cache(const fs::path& file, const GeocodeCache& cache) {
  return atomic_write::write_file_atomic(file, codec::to_json(cache));
}

// `cached` and `rejected` count coordinates, while `to_look_up` holds distinct cells. With an
// empty cache, (59.3293, 18.0686) and (59.3294, 18.0687) both fall in cell 59329,18069, so they
// give one lookup and the second adds to no count.
GeocodePlan plan_lookups(const std::vector<std::pair<double, double>>& coordinates,
                         const GeocodeCache& cache) {
  GeocodePlan plan;
  for (const auto& [lat, lon] : coordinates) {
    if (!is_valid_coordinate(lat, lon)) {
      ++plan.rejected;
      continue;
    }
    const CellKey key = cell_of(lat, lon);
    if (cache.entries.contains(cache_key(key)))
      ++plan.cached;
    else if (std::find(plan.to_look_up.begin(), plan.to_look_up.end(), key) ==
             plan.to_look_up.end())
      plan.to_look_up.push_back(key);
  }
  return plan;
}

Result<std::vector<GeocodeResult>> ask_helper(const fs::path& program,
                                              const std::vector<CellKey>& keys) {
  std::vector<geocode_records::GeocodePoint> points;
  // The helper is asked about the cell's centre, not an item's exact position: 59329 is sent as
  // 59.329. One answer therefore serves every item in the cell.
  for (const auto& [lat, lon] : keys)
    points.push_back({static_cast<double>(lat) / 1000.0, static_cast<double>(lon) / 1000.0});
  // The limit grows with the batch in whole seconds: one cell gives 60 + 0 = 60, and 200 cells
  // give 60 + 48 = 108. Multiplying before dividing keeps the share of small batches from being
  // lost to integer division.
  const auto limit = std::chrono::seconds(60 + keys.size() * 240 / 1000);
  process::RunOptions options;
  options.stdin_data = codec::to_json(points);
  options.time_limit = limit;
  auto run = QM_TRY(process::run(program.string(), {"geocode-batch"}, options));
  if (run.timed_out) return fail("geocode-batch did not answer within {}s", limit.count());
  if (!run.status.success())
    return fail("geocode-batch exited {}: {}", run.status.describe(),
                unicode::trim_white_space(unicode::to_utf8_lossy(run.stderr_text)));
  auto answers = QM_TRY(
      codec::from_json<std::vector<GeocodeResult>>(unicode::trim_white_space(run.stdout_text)));
  // Answers are matched to cells by position alone, so a missing or extra one could store a place
  // under the wrong cell; the whole reply is refused instead.
  if (answers.size() != keys.size())
    return fail(
        "geocode-batch answered about {} coordinates, {} were asked — refusing to align them by position",
        answers.size(), keys.size());
  return answers;
}

Geocoder::Geocoder(fs::path helper, fs::path cache_file, worker_types::WorkerInputs inputs)
    : helper_(std::move(helper)), cache_file_(std::move(cache_file)), inputs_(std::move(inputs)) {
  // The file is read only here; later passes work on the copy in memory and write it out whole.
  cache_ = load_cache(cache_file_);
  logger()->info("Geocoding: cache holds {} coordinates", cache_.entries.size());
}

namespace {

// The cached cells that name no place: the index leaves their items out of
// the batch.
std::vector<std::string> unnameable_keys(const GeocodeCache& cache) {
  std::vector<std::string> excluded;
  for (const auto& [key, place] : cache.entries) {
    auto comma = key.find(',');
    std::int64_t a = 0, b = 0;
    if (comma == std::string::npos) continue;
    auto r1 = std::from_chars(key.data(), key.data() + comma, a);
    auto r2 = std::from_chars(key.data() + comma + 1, key.data() + key.size(), b);
    // Both numbers must parse and use up their whole part, so a key such as "12,34x" is skipped
    // and does not reach the query.
    if (r1.ec != std::errc() || r1.ptr != key.data() + comma || r2.ec != std::errc() ||
        r2.ptr != key.data() + key.size())
      continue;
    if (is_unnameable(place)) excluded.push_back(key);
  }
  return excluded;
}

// The next batch of items waiting for a place; none without an index or
// when the query fails.
std::optional<std::vector<registry::GeocodingEntry>> pending_rows(
    const worker_types::WorkerInputs& inputs, const std::vector<std::string>& excluded) {
  if (!inputs.registry) return std::nullopt;
  using Rows = std::vector<registry::GeocodingEntry>;
  // The outer optional is empty when there is no index, which ends the pass quietly; a failed
  // query comes back as an error inside it and is logged.
  auto found =
      inputs.registry->with_index([&](const RegistryIndex* index) -> std::optional<Result<Rows>> {
        if (!index) return std::nullopt;
        return registry::geocoding_batch(*index, kBatchLimit, excluded);
      });
  if (!found) return std::nullopt;
  if (!*found) {
    logger()->error("Geocoding: failed to query pending items: {}", found->error().display());
    return std::nullopt;
  }
  return std::move(**found);
}

// The places of the knowledge graph; none (with a warning) when they do not load.
std::vector<KnownPlace> known_places(const worker_types::WorkerInputs& inputs) {
  // A failed load leaves the list empty, so notes still get their locality and country, just no
  // place name.
  std::vector<KnownPlace> places;
  if (inputs.load_places) {
    auto loaded = inputs.load_places(inputs.notes_dir);
    if (loaded)
      places = std::move(*loaded);
    else
      logger()->warn("Geocoding: failed to load knowledge graph: {}", loaded.error().display());
  }
  return places;
}

// Asks the helper for the rows' cells the cache does not know and keeps its
// answers in the cache (saved when anything was asked); counts into `n`.
void look_up_cells(const fs::path& helper, const fs::path& cache_file, GeocodeCache& cache,
                   const std::vector<registry::GeocodingEntry>& rows, PassCounts& n) {
  std::vector<std::pair<double, double>> coordinates;
  for (const auto& row : rows)
    coordinates.emplace_back(row.latitude, row.longitude);
  auto plan = plan_lookups(coordinates, cache);
  n.skipped = plan.rejected;
  n.cache_hits = plan.cached;
  n.asked = plan.to_look_up.size();
  if (plan.to_look_up.empty()) return;
  auto answers = ask_helper(helper, plan.to_look_up);
  if (!answers) {
    logger()->error("Geocoding: helper failed for {} coordinates: {}", n.asked,
                    answers.error().display());
    // Nothing is cached for a failed call, so these cells can be asked about again in a later
    // pass.
    n.unavailable += n.asked;
    return;
  }
  // Index `i` is valid in both lists because `ask_helper` returns exactly one answer per cell
  // asked.
  for (std::size_t i = 0; i < answers->size(); ++i) {
    const auto& a = (*answers)[i];
    const std::string key = cache_key(plan.to_look_up[i]);
    if (a.error) {
      const std::string e = ascii::to_lower(*a.error);
      if (e.find("throttl") != std::string::npos || e.find("rate") != std::string::npos) {
        ++n.throttled;
        continue;
      }
      // "No result" is treated as a final answer: it falls through to the cache, and the cell is
      // not asked about again. Throttled cells and other errors skip the cache and stay open for a
      // retry.
      if (e.find("no result") == std::string::npos) {
        ++n.unavailable;
        logger()->warn("Geocoding: ({}, {}) unavailable: {}",
                       static_cast<double>(plan.to_look_up[i].first) / 1000.0,
                       static_cast<double>(plan.to_look_up[i].second) / 1000.0, *a.error);
        continue;
      }
    } else if (unicode::trimmed_or_none(a.locality) || unicode::trimmed_or_none(a.country)) {
      ++n.resolved;
    }
    cache.entries[key] = Place{a.locality, a.country};
  }
  // A failed save is only a warning, since the answers stay in memory for this run and the next
  // save writes them along with the rest.
  if (auto saved = save_cache(cache_file, cache); !saved)
    logger()->warn("Geocoding: could not persist the cache: {}", saved.error().display());
}

// Writes the cached place of each row into its note (and the index), with
// the nearest known place's name; counts into `n`.
void write_places(const worker_types::WorkerInputs& inputs, const GeocodeCache& cache,
                  const std::vector<registry::GeocodingEntry>& rows,
                  const std::vector<KnownPlace>& places, PassCounts& n) {
  for (const auto& row : rows) {
    if (!is_valid_coordinate(row.latitude, row.longitude)) continue;
    auto it = cache.entries.find(cache_key(cell_of(row.latitude, row.longitude)));
    // Cells that were throttled or failed in this pass are absent from the cache, so their notes
    // are left untouched.
    if (it == cache.entries.end() || is_unnameable(it->second)) continue;
    const std::string locality = it->second.locality.value_or("");
    const std::string country = it->second.country.value_or("");
    // Uses the item's own position, not the cell's centre, because a known place's radius can be
    // smaller than a cell.
    const auto place = nearest_place(places, row.latitude, row.longitude);
    auto outcome = note_update::update_front_matter(row.file_path, [&](AssetFrontmatter& fm) {
      // Empty names are not assigned, so a value already in the note is kept when the cache has
      // none to offer.
      if (!locality.empty()) fm.locality = locality;
      if (!country.empty()) fm.country = country;
      if (place) fm.location_name = place->name;
    });
    if (!outcome) {
      logger()->warn("Geocoding: failed to update frontmatter for {}: {}", row.file_path,
                     outcome.error().display());
      continue;
    }
    if (*outcome == note_update::Outcome::Unchanged) ++n.unchanged;
    if (*outcome != note_update::Outcome::Written) continue;
    ++n.written;
    // `registry` needs no check here: `pending_rows` ends the pass when it is missing.
    inputs.registry->with_index([&](const RegistryIndex* index) {
      if (index) (void)registry::upsert_item(*index, row.file_path);
    });
    if (inputs.events) inputs.events->emit("timeline-updated", nlohmann::json::object());
  }
}

}  // namespace

std::optional<PassCounts> Geocoder::pass() {
  auto rows = pending_rows(inputs_, unnameable_keys(cache_));
  if (!rows || rows->empty()) return std::nullopt;
  // Tested after the query, so the pause is logged only when work is waiting. Like the return
  // above, this one leaves `backoff_` as it was.
  if (inputs_.transcription_active && inputs_.transcription_active->load()) {
    logger()->debug("Geocoding: pausing — transcription is active");
    return std::nullopt;
  }
  const auto places = known_places(inputs_);

  PassCounts n;
  n.pending = rows->size();
  look_up_cells(helper_, cache_file_, cache_, *rows, n);
  write_places(inputs_, cache_, *rows, places, n);

  if (n.written || n.unchanged || n.cache_hits || n.asked)
    logger()->info(
        "Geocoding: {} pending — {} written, {} unchanged, {} cache hits, {} skipped, {} asked, {} resolved, {} throttled, {} unavailable ({} cached)",
        n.pending, n.written, n.unchanged, n.cache_hits, n.skipped, n.asked, n.resolved,
        n.throttled, n.unavailable, cache_.entries.size());
  // The back-off grows only when no cell was resolved and at least one was unavailable. A single
  // resolved cell, or a pass served wholly from the cache, resets it to 0, and throttling alone
  // does not raise it.
  if (n.resolved == 0 && n.unavailable > 0)
    backoff_ = backoff_.count() == 0 ? kPeriod : std::min(backoff_ * 2, kMaxBackoff);
  else
    backoff_ = 0s;
  return n;
}

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  logger()->info("Starting geocoding processor...");
  auto self = bundled_programs::current_executable();
  if (!self) {
    logger()->error("Geocoding: cannot find the daemon's program: {}", self.error().display());
    return;
  }
  // `inputs` is moved into the geocoder and must not be used below this line.
  Geocoder geocoder(*self, cache_path(), std::move(inputs));
  const auto period = worker_types::period_or_override(kPeriod);
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    if (geocoder.backoff().count() > 0) {
      logger()->warn("Geocoding: backing off {}s (geocoder unavailable)",
                     geocoder.backoff().count());
      if (!periodic::sleep_for(geocoder.backoff(), stop)) return;
    }
    auto counts = geocoder.pass();
    // `counts` is empty when the pass ended early. The short pause is skipped while a back-off is
    // set, because the next turn of the loop then waits at least 60 s anyway.
    if (counts && counts->throttled > 0 && geocoder.backoff().count() == 0) {
      logger()->debug("Geocoding: pausing {}s — Apple's burst limit", kThrottlePause.count());
      if (!periodic::sleep_for(kThrottlePause, stop)) return;
    }
    // Steps from the previous deadline, not from the end of the pass, so the time a pass takes
    // does not shift the schedule.
    next += period;
    if (!periodic::sleep_until(next, stop)) return;
  }
}

}  // namespace qm::geocoding_processor
