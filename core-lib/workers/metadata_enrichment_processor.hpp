#pragma once
// The metadata enrichment worker: every ten minutes it marks photos and
// videos without a position (this platform has no photo library to ask for
// people, albums or places), and reads the text of photos whose notes have
// none yet.

#include <cstdint>
#include <optional>
#include <stop_token>

#include "workers/worker_types.hpp"

namespace qm::metadata_enrichment_processor {

struct CycleCounts {
  std::uint64_t candidates = 0, gps = 0;                            // phase one
  std::uint64_t extracted = 0, attempted = 0, already_on_disk = 0;  // text in photos
};

/// One cycle; none when it ended early (no index, nothing to do,
/// transcription active).
std::optional<CycleCounts> run_cycle(const worker_types::WorkerInputs& inputs);

/// The worker's body.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::metadata_enrichment_processor
