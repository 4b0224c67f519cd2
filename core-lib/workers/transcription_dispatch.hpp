#pragma once
// The transcription job as the GPU scheduler's loop runs it: the speech model
// must be installed and the note must still wait for its transcription; the
// note goes through the transcription job, its index row is brought up to
// date and the outcome is announced, and the loop hears what came of it.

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
  std::shared_ptr<speech_engine::Engine> engine;
  std::shared_ptr<RegistrySlot> registry;
  std::shared_ptr<EventEmitter> events;
  /// The daemon's HTTP port, written into the photo links of video notes; 0
  /// while it is not known (the job's fallback port is written then).
  std::function<std::uint16_t()> http_port;
  /// Handed to the job (transcription_job::JobContext::answer_question).
  decltype(transcription_job::JobContext::answer_question) answer_question;
};

/// Runs the transcription of one queued note to its end and answers its outcome.
gpu_job::JobOutcome dispatch(const std::filesystem::path& note, const DispatchContext& context);

/// A job error's text: its kind's name, followed by its reason as a quoted
/// string for the kinds that carry one ("Failed(\"disk full\")").
std::string job_error_text(const speech_engine_transcribe::TranscriptionError& error);

/// The "asset-status-updated" payload announcing a job error.
nlohmann::json failure_event(const std::filesystem::path& note, std::string_view error_text);

}  // namespace qm::transcription_dispatch
