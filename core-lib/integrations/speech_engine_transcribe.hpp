#pragma once
// One audio file turned into text through the speech engine: readiness, one
// request to the speech sidecar, its events handed to the caller as they come, a
// stall timer re-armed by every event, up to two re-sends when the stream
// breaks before the first segment, and one of five error kinds.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "integrations/speech_engine.hpp"

namespace qm::speech_engine_transcribe {

/// What the caller hears after each progress or segment event.
struct TranscriptionUpdate {
  std::optional<double> transcribed_secs;
  std::string segment_text;  // empty for a progress event
  std::string partial_text;  // all segment text so far
  std::uint64_t segment_count = 0;
  float progress = 0;  // a fraction; 0 for a segment event
};

struct Transcript {
  std::string text;
  std::optional<std::string> detected_language;
  std::optional<double> duration_secs;
};

enum class ErrorKind { Aborted = 0, StallTimeout = 1, NotApplicable = 2, Stalled = 3, Failed = 4 };

struct TranscriptionError {
  ErrorKind kind = ErrorKind::Failed;
  /// How far the audio was transcribed (Aborted, StallTimeout).
  std::optional<double> transcribed_secs;
  /// The reason (NotApplicable, Stalled, Failed).
  std::string text;
};

/// Where the sidecar ran a completed transcription.
enum class SpeechBackend { Cpu, Vulkan };

/// One completed transcription, for the transcription statistics.
struct CompletionRecord {
  std::string model;
  SpeechBackend backend = SpeechBackend::Vulkan;
  std::uint32_t threads = 0;
  std::uint32_t beam_size = 0;
  std::string language;
  std::optional<std::string> detected_language;
  double audio_duration_secs = 0;
  double elapsed_secs = 0;
  std::uint64_t text_bytes = 0;
  std::uint64_t segment_count = 0;
};

struct TranscribeOptions {
  /// Absent or empty lets the sidecar detect the language ("auto").
  std::optional<std::string> language;
  bool translate = false;
  std::function<void(const TranscriptionUpdate&)> on_update;
  /// Set by another task to pre-empt the transcription.
  std::shared_ptr<std::atomic<bool>> abort;
  /// Records the completion in the transcription statistics.
  std::function<void(const CompletionRecord&)> record_completion;
};

std::expected<Transcript, TranscriptionError> transcribe_file(speech_engine::Engine& engine,
                                                              const std::filesystem::path& audio,
                                                              const TranscribeOptions& options);

/// The error's text for notes and messages.
std::string describe_outcome(const TranscriptionError& error);
/// Logical processors minus one, within 2..8 (2 when unknown).
std::uint32_t default_thread_count();
/// The error kind of a request the sidecar did not take.
TranscriptionError classify_request_failure(std::string_view text,
                                            const std::filesystem::path& audio);
/// Whether a broken stream is worth sending the request again.
bool is_retryable_stream_error(std::string_view text);

}  // namespace qm::speech_engine_transcribe
