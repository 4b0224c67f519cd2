#pragma once
// The speech engine: one service owns at most one speech sidecar and makes
// sure, before each use, that it runs with the speech model loaded. The GPU
// is tried first; when its load fails the sidecar runs on the CPU, and while
// it does the GPU is tried again at most once per retry interval, never while
// a transcription runs.
//
// Nothing of a service is stored: a new service starts with no sidecar and no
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
#include "integrations/vocari.hpp"
#include "records/daemon_status.hpp"

namespace qm::speech_engine {

/// The slot that holds the service's sidecar, behind its lock.
struct EngineSlot {
  std::mutex mutex;
  std::unique_ptr<vocari::VocariProcess> process;
};

/// Settings of a service; the defaults are the daemon's, tests shorten them.
struct EngineSettings {
  /// The sidecar program; none looks for "vocari" beside the daemon.
  std::optional<std::filesystem::path> sidecar_program;
  /// While on the CPU fallback, the GPU is tried again after this long.
  std::chrono::milliseconds gpu_retry_interval = std::chrono::seconds(600);
  /// A transcription with no event for this long has stalled.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(600);
  /// How long a sidecar may take to write its ready line.
  std::chrono::milliseconds ready_timeout = vocari::kDefaultReadyTimeout;
  /// The pause before the second model-load attempt.
  std::chrono::milliseconds load_retry_base = vocari::kDefaultLoadRetryBase;
  /// The pause before the first re-send of a transcription cut short.
  std::chrono::milliseconds resend_base = std::chrono::milliseconds(250);
  /// How a missing model is downloaded.
  downloader::Downloader download = downloader::make_downloader();
};

struct TranscriptionService {
  std::string model;
  std::shared_ptr<EngineSlot> engine_state = std::make_shared<EngineSlot>();
  /// Held by a running transcription for its whole run.
  std::shared_ptr<std::mutex> transcription_lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::mutex> model_path_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::filesystem::path> model_path;
  std::shared_ptr<std::mutex> gpu_attempt_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::optional<std::chrono::steady_clock::time_point>> last_gpu_attempt =
      std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  EngineSettings settings;
};

/// A service with no sidecar; `model_path` may be empty (the first readiness
/// run then downloads the model).
std::shared_ptr<TranscriptionService> new_transcription_service(std::string model,
                                                                std::filesystem::path model_path,
                                                                EngineSettings settings = {});

/// Makes sure the service's sidecar runs with the model loaded; the error
/// text says why not. Succeeds at once for a usable sidecar.
Status ensure_vocari_ready(TranscriptionService& service);
/// Whether the slot holds a sidecar that still runs.
bool vocari_alive(TranscriptionService& service);
/// Stops and removes the sidecar, if any.
void reset_vocari(TranscriptionService& service);
/// The same on a thread of its own; returns at once.
void request_vocari_reset(const TranscriptionService& service);

/// What the slot holds right now; none when it is busy. Never waits.
struct EngineSnapshot {
  bool has_process = false;
  bool no_gpu = false;
};
std::optional<EngineSnapshot> try_engine_snapshot(TranscriptionService& service);
/// The engine's backend; none when there is no sidecar or the slot is busy.
std::optional<WhisperBackend> backend_kind(TranscriptionService& service);
/// The backend a sidecar on the GPU uses in this build.
WhisperBackend platform_gpu_backend();

/// The sidecar program beside the daemon; error "Bundled vocari not found
/// beside the executable in {}".
Result<std::filesystem::path> find_vocari_executable();
void record_gpu_attempt(TranscriptionService& service);
std::optional<std::chrono::steady_clock::duration> time_since_last_gpu_attempt(
    TranscriptionService& service);
/// "612s ago", or "never in this process".
std::string describe_last_gpu_attempt(std::optional<std::chrono::steady_clock::duration> elapsed);

}  // namespace qm::speech_engine
