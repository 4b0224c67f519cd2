#pragma once
// The triage job as the GPU scheduler's loop runs it: the triage worker (the
// configured model through the model server, the task inbox in the configured
// notes folder, events on the daemon's emitter), the dispatch of one request
// to it with the index refresh, and the rule that turns a triage failure into
// the loop's outcome.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "models/app_config.hpp"
#include "workers/gpu_job.hpp"

namespace qm {
class EventEmitter;
}

namespace qm::triage_dispatch {

/// Triages one note.
using TriageWorker =
    std::function<Status(const std::filesystem::path& note, const AppConfig& config)>;

/// The worker for the loop's life: one model server client at
/// `ollama_base_url`, events on `events`.
TriageWorker make_worker(std::shared_ptr<EventEmitter> events, std::string ollama_base_url);

/// Runs one triage request through `worker` when triage is on; the index row
/// is refreshed after a success or a failure of the model (an unreachable
/// model server leaves it as it was).
gpu_job::JobOutcome dispatch(const std::filesystem::path& note, const TriageWorker& worker,
                             const gpu_job::JobReport& report);

/// A triage error (its whole chain) as a job outcome: skipped when the model
/// server could not be reached.
gpu_job::JobOutcome classify_error(std::string full_text);

}  // namespace qm::triage_dispatch
