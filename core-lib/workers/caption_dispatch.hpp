#pragma once
// The caption job as the GPU scheduler's loop runs it: the caption worker
// (the vision backend of the configuration: the model server looked up for
// each job, or SwiftLM on its fixed port; the daemon's port for the photo
// links; the daemon's progress events), the dispatch of one request to it
// with the index refresh and the status event, and the rules that turn a
// caption failure into the loop's outcome.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "models/app_config.hpp"
#include "workers/gpu_job.hpp"

namespace qm {
class EventEmitter;
}

namespace qm::caption_dispatch {

/// Captions one asset note; answers the asset's new status record.
using CaptionWorker = std::function<Result<nlohmann::json>(const std::filesystem::path& asset,
                                                           const AppConfig& config)>;

/// The worker for the loop's whole life, sending its events to `events`. The
/// model server is looked up for each job (the port its port file names,
/// 21434 without one), so that a server started again on another port is
/// found; so is the daemon's port for the photo links (its port file).
CaptionWorker make_worker(std::shared_ptr<EventEmitter> events);

/// Runs one caption request through `worker`: on success the index row is
/// refreshed and the new status announced as "asset-status-updated"; a
/// failure refreshes the row and becomes the loop's outcome.
gpu_job::JobOutcome dispatch(const std::filesystem::path& asset, const CaptionWorker& worker,
                             const gpu_job::JobReport& report);

/// A caption failure that means the backend itself is sick.
bool is_fatal_error(std::string_view reason);
/// A caption failure that means the backend could not be reached.
bool is_backend_unavailable(std::string_view reason);
/// A caption worker's error (its top message) as a job outcome.
gpu_job::JobOutcome classify_error(std::string reason);

}  // namespace qm::caption_dispatch
