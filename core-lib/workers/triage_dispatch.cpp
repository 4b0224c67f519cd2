/*
 * Runs triage on one note and turns the result into a job outcome for the GPU scheduler.
 * make_worker builds the callable that dispatch is given; dispatch loads the configuration afresh
 * on each call and hands it to that worker. A failure's text passes through classify_error, which
 * decides between skipped and failed.
 */
#include "workers/triage_dispatch.hpp"

#include "base/log.hpp"
#include "integrations/ollama_client.hpp"
#include "utils/config_service.hpp"
#include "workers/triage_processor.hpp"

namespace qm::triage_dispatch {
namespace fs = std::filesystem;
using gpu_job::JobOutcome;
using gpu_job::Outcome;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  // Looked up on the first call and kept for later ones.
  static const auto l = log::get("triage_dispatch");
  return l;
}

}  // namespace

TriageWorker make_worker(std::shared_ptr<EventEmitter> events, std::string ollama_base_url) {
  auto client = std::make_shared<ollama_client::OllamaClient>(std::move(ollama_base_url));
  // The closure shares ownership of the client and the emitter, so the raw pointers passed below
  // stay valid while the worker lives.
  return [client, events = std::move(events)](const fs::path& note,
                                              const AppConfig& config) -> Status {
    return triage_processor::triage_asset({
        .model = config.triage_model,
        .life_domains = config.life_domains,
        .auto_reminders = config.triage_auto_reminders,
        .note = note,
        .vault_root = app_config::notes_dir(config),
        .client = client.get(),
        .events = events.get(),
    });
  };
}

JobOutcome dispatch(const fs::path& note, const TriageWorker& worker,
                    const gpu_job::JobReport& report) {
  auto config = config_service::load_config();
  if (!config) {
    logger()->error("Triage dispatch: failed to load config: {}", config.error().display());
    return JobOutcome::failed("config load: " + config.error().display());
  }
  // Checked per job, so switching triage off also skips notes already queued.
  if (!config->triage_enabled) return JobOutcome::skipped("triage disabled in config");
  auto done = worker(note, *config);
  if (done) {
    logger()->info("GPU scheduler: Triage completed {}", note.string());
    gpu_job::update_index_for_file(report, note);
    return JobOutcome::success();
  }
  logger()->warn("GPU scheduler: Triage failed {}: {}", note.string(), done.error().message());
  auto outcome = classify_error(done.error().display());
  // An unreachable model server leaves the index as it was.
  if (outcome.kind == Outcome::Failed) gpu_job::update_index_for_file(report, note);
  return outcome;
}

// Matches case-sensitive fragments of the error text, so rewording those errors changes the
// outcome: "connection refused" is skipped, "invalid reply" fails.
JobOutcome classify_error(std::string full_text) {
  if (full_text.contains("Failed to send request") || full_text.contains("connection"))
    return JobOutcome::skipped(std::move(full_text));
  return JobOutcome::failed(std::move(full_text));
}

}  // namespace qm::triage_dispatch
