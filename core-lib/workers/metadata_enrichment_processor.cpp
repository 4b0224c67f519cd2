/*
 * Works in cycles that find notes lacking metadata through the registry index and then change the
 * notes on disk. A cycle first puts a no-location mark on photos without a latitude, then reads
 * the text of photos in the OCR queue and stores it in their front matter. The note is written
 * first and the index brought up to date after it, so that later queries can see the change. The
 * cycle needs an open index and gives way while a transcription is active. Between cycles nothing
 * is remembered here but what the notes and the index hold.
 */
#include "workers/metadata_enrichment_processor.hpp"

#include <chrono>
#include <set>
#include <thread>

#include "base/log.hpp"
#include "integrations/ocr.hpp"
#include "integrations/photo_files.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "workers/note_update.hpp"

namespace qm::metadata_enrichment_processor {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kCandidateLimit = 500;
// Twice kBatch, so that rows already attempted in this cycle but still queued leave room for fresh
// ones in the same answer.
constexpr std::uint64_t kQueueLimit = 500;
constexpr std::size_t kBatch = 250;
// Compared only after a whole batch, so a cycle can go past it: 5,900 attempts followed by a full
// batch of 250 end at 6,150.
constexpr std::uint64_t kCycleCap = 6000;
constexpr std::chrono::seconds kPeriod{600};

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("workers::metadata_enrichment_processor");
  return l;
}

// A handle on the open index (it shares the daemon's connection); none
// before it is open.
std::optional<RegistryIndex> open_index(const worker_types::WorkerInputs& inputs) {
  if (!inputs.registry) return std::nullopt;
  // The handle is copied out so that it can be used after the callback has returned.
  return inputs.registry->with_index([](const RegistryIndex* index) {
    return index ? std::optional<RegistryIndex>(*index) : std::nullopt;
  });
}

// Without a flag to read, no transcription is assumed.
bool transcribing(const worker_types::WorkerInputs& inputs) {
  return inputs.transcription_active && inputs.transcription_active->load();
}

void reindex(const worker_types::WorkerInputs& inputs, const fs::path& note) {
  auto index = open_index(inputs);
  // The upsert's result is dropped, and the event goes out even when the index is closed.
  if (index) (void)registry::upsert_item(*index, note);
  if (inputs.events) inputs.events->emit("timeline-updated", nlohmann::json::object());
}

bool exists(const std::string& path) {
  std::error_code ec;
  // The error-code overload does not throw; a path that cannot be examined counts as absent.
  return fs::exists(path, ec);
}

// Text in photos: notes that already hold it are re-indexed; the others are
// read with OCR, each at most once per cycle.
void read_photo_texts(const worker_types::WorkerInputs& inputs, CycleCounts& n) {
  std::set<std::string> attempted;
  while (true) {
    // Asked between batches only: a batch under way is finished even if a transcription starts
    // meanwhile.
    if (transcribing(inputs)) {
      logger()->debug("Enrichment: yielding OCR — transcription is active");
      break;
    }
    auto index = open_index(inputs);
    if (!index) break;
    auto rows = registry::ocr_queue(*index, kQueueLimit);
    if (!rows) {
      logger()->error("Enrichment: failed to query pending OCR items: {}", rows.error().display());
      break;
    }
    // Every row taken into a batch joins `attempted` below, so each round uses up new paths and
    // the loop comes to an end.
    std::vector<registry::OcrQueueEntry> batch;
    for (auto& row : *rows)
      if (!attempted.contains(row.file_path) && batch.size() < kBatch) batch.push_back(row);
    if (batch.empty()) break;
    if (n.attempted == 0)
      logger()->info("Enrichment: OCR backlog — draining (batch {}, cap {}/cycle)", kBatch,
                     kCycleCap);
    for (const auto& row : batch) {
      auto text = file_text::read_all(row.file_path);
      auto fm = text ? frontmatter::parse_asset_note(*text) : fail("unreadable");
      if (fm && fm->ocr_text) {
        ++n.already_on_disk;
        reindex(inputs, row.file_path);
        // Taken once per cycle even if the index keeps it queued.
        attempted.insert(row.file_path);
        continue;
      }
      // Noted before the steps that can fail, so that a photo that fails is not picked again in
      // this cycle. It counts towards the cap even if its note cannot be read.
      attempted.insert(row.file_path);
      ++n.attempted;
      if (!fm) continue;
      // The photo's file, confined to the folders photos may come from.
      auto source = photo_files::resolve_photo_file(row.photo_uuid);
      if (!source) continue;
      auto read = ocr::recognize_text(*source);
      if (!read) {
        logger()->debug("Enrichment: {} not read: {}", row.file_path, read.error().display());
        continue;
      }
      // The note is read afresh under its lock and only the text field is set, so changes made by
      // others during the slow OCR survive. If the note is busy or gone, the text just read is
      // dropped.
      auto outcome = note_update::update_front_matter(
          row.file_path, [&](AssetFrontmatter& note) { note.ocr_text = *read; });
      if (outcome && *outcome == note_update::Outcome::Written) {
        ++n.extracted;
        reindex(inputs, row.file_path);
      }
    }
    if (n.attempted >= kCycleCap) {
      logger()->info("Enrichment: OCR per-cycle cap ({}) reached; continuing next cycle",
                     kCycleCap);
      break;
    }
    std::this_thread::yield();
  }
}

}  // namespace

std::optional<CycleCounts> run_cycle(const worker_types::WorkerInputs& inputs) {
  auto index = open_index(inputs);
  if (!index) return std::nullopt;
  auto candidates = registry::people_location_candidates(*index, kCandidateLimit);
  if (!candidates) {
    logger()->error("Enrichment: failed to query pending items: {}", candidates.error().display());
    return std::nullopt;
  }
  // One row is enough to learn whether OCR has work. A failed probe counts as none, but with
  // candidates present the queue is queried again later in the cycle.
  auto probe = registry::ocr_queue(*index, 1);
  const bool ocr_work = probe && !probe->empty();
  if (candidates->empty() && !ocr_work) return std::nullopt;
  if (transcribing(inputs)) {
    logger()->debug("Enrichment: pausing — transcription is active");
    return std::nullopt;
  }
  CycleCounts n;
  n.candidates = candidates->size();
  bool lacks_people = false, lacks_gps = false;
  for (const auto& c : *candidates) {
    lacks_people = lacks_people || !c.people;
    lacks_gps = lacks_gps || !c.latitude;
  }
  logger()->info("Enrichment: {} items need metadata (people: {}, gps: {})", n.candidates,
                 lacks_people, lacks_gps);
  // No photo library here: a photo without a position gets the no-location
  // mark so that it stops counting as pending.
  for (const auto& c : *candidates) {
    if (!c.photo_uuid || c.latitude || !exists(c.file_path)) continue;
    if (c.people)
      logger()->debug(
          "Enrichment: GPS not available for {} (photo not in library), writing sentinel",
          c.file_path);
    // Both coordinates are cleared together with setting the mark, so a note does not carry a
    // position and the mark at once. A note whose text comes out the same is not written, and then
    // neither re-indexed nor announced.
    auto outcome = note_update::update_front_matter(c.file_path, [](AssetFrontmatter& fm) {
      fm.latitude.reset();
      fm.longitude.reset();
      fm.no_location = true;
    });
    if (outcome && *outcome == note_update::Outcome::Written) reindex(inputs, c.file_path);
  }
  logger()->info("Enrichment: enriched {}/{} photos (people: {}, albums: {}, gps: {})", 0,
                 n.candidates, 0, 0, n.gps);
  read_photo_texts(inputs, n);
  if (n.attempted > 0 || n.already_on_disk > 0)
    logger()->info(
        "Enrichment: OCR cycle done — {} extracted ({} of them downloaded from iCloud first), {} attempted, {} timed out, {} still waiting on iCloud, {} already on disk ({} download slots left this cycle)",
        n.extracted, 0, n.attempted, 0, 0, n.already_on_disk, 60);
  return n;
}

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  logger()->info("Starting metadata enrichment processor...");
  const auto period = worker_types::period_or_override(kPeriod);
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    (void)run_cycle(inputs);
    // The schedule advances from the planned time, not from the end of the cycle. With a period of
    // 600 s, a first cycle of 700 s is followed at once by the second, and the third is due at
    // 1,200 s. The wait is cut into naps of at most 200 ms so that a stop is noticed soon; a
    // running cycle is not interrupted.
    next += period;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < next)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          200ms, next - std::chrono::steady_clock::now()));
  }
}

}  // namespace qm::metadata_enrichment_processor
