#pragma once
// The daemon state record: what the daemon's long-running parts share at run
// time, one record behind a reference-counted handle. Every member carries its
// own lock or is atomic, so no holder locks the whole record.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/app_events.hpp"
#include "utils/cache_cell.hpp"

namespace qm {

/// What the routes ask of the running GPU scheduler.
class GpuQueue {
 public:
  virtual ~GpuQueue() = default;
  /// The number of requests in the queue, whatever their state.
  virtual std::uint64_t queued_total() = 0;
};

/// The speech engine as the status route sees it.
struct SpeechEngineState {
  bool sidecar_running = false;
  bool cpu_fallback = false;  // the sidecar runs on the CPU after the GPU failed
};

/// What the routes ask of the speech-to-text service.
class SpeechService {
 public:
  virtual ~SpeechService() = default;
  /// The engine's state, or none when its lock is held elsewhere (never waits).
  virtual std::optional<SpeechEngineState> try_engine_state() = 0;
};

struct DaemonState {
  /// A fresh record; the first one in a process also installs its channel as
  /// the one of `app_events::emit`.
  static std::shared_ptr<DaemonState> create();

  DaemonState();
  DaemonState(const DaemonState&) = delete;
  DaemonState& operator=(const DaemonState&) = delete;

  /// The live subscribers of the progress channel.
  std::size_t progress_subscribers() const { return progress_tx.subscriber_count(); }

  ProgressSender progress_tx{kProgressCapacity};
  std::shared_ptr<EventEmitter> events;

  CacheCell<std::shared_ptr<GpuQueue>> gpu_scheduler;
  CacheCell<std::shared_ptr<SpeechService>> transcription_service;
  CacheCell<std::optional<std::string>> vlm_circuit_reason;
  CacheCell<std::optional<std::string>> startup_stage;
  CacheCell<std::vector<std::string>> worker_names;

  std::shared_ptr<std::atomic<bool>> transcription_active = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> workers_running{false};
  std::atomic<bool> swiftlm_warming{false};
  std::atomic<bool> vlm_circuit_open{false};
  /// Seconds since 1970 of the GPU dispatch loop's last pass (set at creation).
  std::atomic<std::uint64_t> dispatch_heartbeat{0};
};

namespace state {

/// Replaces the start-up stage text (none clears it).
void set_shared_text(DaemonState& state, std::optional<std::string> text);

/// Whole seconds from the heartbeat stamp to now; 0 when the clock reads
/// earlier than the stamp.
std::uint64_t heartbeat_age_secs(const DaemonState& state);

/// The current time in whole seconds since 1970 (0 before 1970).
std::uint64_t unix_now_secs();

}  // namespace state
}  // namespace qm
