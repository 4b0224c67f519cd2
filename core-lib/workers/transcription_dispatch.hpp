#pragma once
// The transcription job as the GPU scheduler's loop runs it: the note must
// still wait for its transcription; the engine of the configured speech model
// (fetched first when it is not on disk) takes it through the transcription
// job, its index row is brought up to date and the outcome is announced, and
// the loop hears what came of it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "integrations/speech_engine.hpp"
#include "integrations/speech_engine_transcribe.hpp"
#include "workers/gpu_job.hpp"
#include "workers/transcription_job.hpp"

namespace qm::transcription_dispatch {

/// What the dispatch works with besides the note.
struct DispatchContext {
  /// Follows the configured speech model from one job to the next.
  std::shared_ptr<speech_engine::ConfiguredEngine> engine;
  std::shared_ptr<RegistrySlot> registry;
  std::shared_ptr<EventEmitter> events;
  /// The daemon's HTTP port, written into the photo links of video notes; 0
  /// while it is not known (the job's fallback port is written then).
  std::function<std::uint16_t()> http_port;
  /// Handed to the job (transcription_job::JobContext::answer_question).
  decltype(transcription_job::JobContext::answer_question) answer_question;
};

/// After a failed download of the speech model, recordings found by the
/// background scan wait this long before they set off another one.
inline constexpr std::chrono::minutes kModelRetryPause{10};

/// Runs the transcription of one queued note to its end and answers its
/// outcome. A note a person waits for (FailTheItem, and every recording the
/// transcribe command imported) fails with the reason when the speech model
/// cannot be had; the others are left pending.
gpu_job::JobOutcome dispatch(
    const std::filesystem::path& note, const DispatchContext& context,
    transcription_job::FailedModelFetch failed_model_fetch =
        transcription_job::FailedModelFetch::FailTheItem);

/// A job error's text: its kind's name, followed by its reason as a quoted
/// string for the kinds that carry one ("Failed(\"disk full\")").
std::string job_error_text(const speech_engine_transcribe::TranscriptionError& error);

/// The "asset-status-updated" payload announcing a job error.
nlohmann::json failure_event(const std::filesystem::path& note, std::string_view error_text);

}  // namespace qm::transcription_dispatch
