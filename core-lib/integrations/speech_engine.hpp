#pragma once
// Speech and transcription use one word per concept:
//   - the speech sidecar (integrations/speech_sidecar): the program "vocari"
//     that recognises speech, its start and stop, and the protocol it speaks;
//   - the speech engine (this module, and integrations/speech_engine_transcribe
//     for one audio file turned into text): one sidecar kept running with the
//     speech model loaded; the model files are the speech models
//     (integrations/speech_model_files, models/speech_models);
//   - transcription: the jobs that turn voice memos and videos into
//     transcribed notes (workers/transcription_job, its dispatch from the GPU
//     scheduler workers/transcription_dispatch, daemon/transcription_tasks),
//     the transcript-quality rules (integrations/transcript_quality), and what
//     a person does with a transcription afterwards (services/transcription_*).
// "whisper" stays only in texts the system writes (configuration keys such as
// "whisper_model", the GPU job kind "whisper", the status field
// "whisper_backend", routes, messages) and in the record members that mirror
// them.
//
// The speech engine: one engine owns at most one speech sidecar and makes
// sure, before each use, that it runs with the speech model loaded. The GPU
// is tried first; when its load fails the sidecar runs on the CPU, and while
// it does the GPU is tried again at most once per retry interval, never while
// a transcription runs.
//
// Nothing of an engine is stored: a new engine starts with no sidecar and no
// GPU attempt on record.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "integrations/downloader.hpp"
#include "integrations/speech_model_files.hpp"
#include "integrations/speech_sidecar.hpp"
#include "records/daemon_status.hpp"

namespace qm::speech_engine {

/// The slot that holds the engine's sidecar, behind its lock.
struct SidecarSlot {
  std::mutex mutex;
  std::unique_ptr<speech_sidecar::SidecarProcess> process;
};

/// Settings of an engine; the defaults are the daemon's, tests shorten them.
struct EngineSettings {
  /// The sidecar program; none looks for "vocari" beside the daemon.
  std::optional<std::filesystem::path> sidecar_program;
  /// While on the CPU fallback, the GPU is tried again after this long.
  std::chrono::milliseconds gpu_retry_interval = std::chrono::seconds(600);
  /// A transcription with no event for this long has stalled.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(600);
  /// How long a sidecar may take to write its ready line.
  std::chrono::milliseconds ready_timeout = speech_sidecar::kDefaultReadyTimeout;
  /// The pause before the second model-load attempt.
  std::chrono::milliseconds load_retry_base = speech_sidecar::kDefaultLoadRetryBase;
  /// The pause before the first re-send of a transcription cut short.
  std::chrono::milliseconds resend_base = std::chrono::milliseconds(250);
  /// How a missing model is downloaded.
  downloader::Downloader download = speech_model_files::model_downloader();
};

struct Engine {
  std::string model;
  std::shared_ptr<SidecarSlot> sidecar_slot = std::make_shared<SidecarSlot>();
  /// Held by a running transcription for its whole run.
  std::shared_ptr<std::mutex> transcription_lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::mutex> model_path_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::filesystem::path> model_path;
  std::shared_ptr<std::mutex> gpu_attempt_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::optional<std::chrono::steady_clock::time_point>> last_gpu_attempt =
      std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  EngineSettings settings;
};

/// An engine with no sidecar; `model_path` may be empty (the first readiness
/// run then downloads the model).
std::shared_ptr<Engine> create_engine(std::string model, std::filesystem::path model_path,
                                      EngineSettings settings = {});

/// Makes sure the engine's sidecar runs with the model loaded; the error
/// text says why not. Succeeds at once for a usable sidecar.
Status ensure_ready(Engine& engine);
/// Whether the engine's model file is on disk, whole.
bool model_on_disk(const Engine& engine);
/// The engine's model file, downloaded first when it is not on disk (one
/// speech model download at a time in the process, with its progress
/// events); the error is the download's.
Result<std::filesystem::path> fetch_model(Engine& engine);

/// The engine of the configured speech model, shared by the transcriptions
/// and the status readers: a change of model gives a new engine, and the old
/// one's sidecar stops once its last user lets go of it.
class ConfiguredEngine {
 public:
  explicit ConfiguredEngine(EngineSettings settings = {}) : settings_(std::move(settings)) {}
  /// The engine of `model`: the current one, or a new one that replaces it.
  std::shared_ptr<Engine> for_model(const std::string& model);
  /// The current engine; none before the first for_model.
  std::shared_ptr<Engine> current() const;

 private:
  EngineSettings settings_;
  mutable std::mutex mutex_;
  std::shared_ptr<Engine> engine_;
};
/// Whether the slot holds a sidecar that still runs.
bool sidecar_alive(Engine& engine);
/// Stops and removes the sidecar, if any.
void reset_sidecar(Engine& engine);
/// The same on a thread of its own; returns at once.
void request_sidecar_reset(const Engine& engine);

/// What the slot holds right now; none when it is busy. Never waits.
struct EngineSnapshot {
  bool has_process = false;
  bool no_gpu = false;
};
std::optional<EngineSnapshot> try_engine_snapshot(Engine& engine);
/// The engine's backend; none when there is no sidecar or the slot is busy.
std::optional<WhisperBackend> backend_kind(Engine& engine);
/// The backend a sidecar on the GPU uses in this build.
WhisperBackend platform_gpu_backend();

void record_gpu_attempt(Engine& engine);
std::optional<std::chrono::steady_clock::duration> time_since_last_gpu_attempt(Engine& engine);
/// "612s ago", or "never in this process".
std::string describe_last_gpu_attempt(std::optional<std::chrono::steady_clock::duration> elapsed);

}  // namespace qm::speech_engine
