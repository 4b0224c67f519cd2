#pragma once
// The daemon state record: what the daemon's long-running parts share at run
// time, one record behind a reference-counted handle. Every member carries its
// own lock or is atomic, so no holder locks the whole record.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "daemon/local_llm_state.hpp"
#include "integrations/live_watcher.hpp"
#include "records/gpu_queue_records.hpp"
#include "registry/slot.hpp"
#include "utils/app_events.hpp"
#include "utils/cache_cell.hpp"
#include "utils/notify.hpp"

namespace qm::swiftlm_sidecar {
class SwiftLmSidecar;
}

namespace qm {

/// What the routes ask of the running GPU scheduler.
class GpuQueue {
 public:
  virtual ~GpuQueue() = default;
  /// The number of requests in the queue, whatever their state.
  virtual std::uint64_t queued_total() = 0;
  /// The caption requests waiting.
  virtual std::uint64_t vlm_waiting() = 0;
  /// The label of the job that runs now ("vlm:..." for a caption), if any.
  virtual std::optional<std::string> active_label() = 0;
};

/// The speech engine as the status route sees it.
struct SpeechEngineState {
  bool sidecar_running = false;
  bool cpu_fallback = false;  // the sidecar runs on the CPU after the GPU failed
};

/// What the routes ask of the speech engine the daemon transcribes with.
class SpeechEngineView {
 public:
  virtual ~SpeechEngineView() = default;
  /// The engine's state, or none when its lock is held elsewhere (never waits).
  virtual std::optional<SpeechEngineState> try_engine_state() = 0;
};

/// A local model server that this daemon started (its process lives in the
/// sidecar subsystem, which implements this).
class LocalModelServer {
 public:
  virtual ~LocalModelServer() = default;
  /// Whether the server process still runs (blocking).
  virtual bool is_running() = 0;
  /// Stops the server process this daemon started (an adopted one keeps running).
  virtual void stop() = 0;
};

/// The Voice Memos live watch: the watcher behind the mutex that its routes
/// and its loop take for each operation, and whether a watch is on.
struct LiveWatchSlot {
  std::mutex mutex;
  live_watcher::LiveWatcher watcher = live_watcher::make_watcher();
  /// True from a watch's start until a stop, a failed start or the end of
  /// its loop; changed by atomic exchange outside the mutex.
  std::atomic<bool> is_watching{false};
  /// True while a live transcription loop runs, its ending included; a start
  /// waits for it to go false so that two loops never share the watcher.
  bool loop_running = false;
  std::mutex loop_mutex;
  std::condition_variable loop_ended;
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

  /// The Full Disk Access proxy's token, read or created once at construction.
  const std::string folder_access_token;
  /// The secret that carries the person's answers to round-permission cards
  /// (".answer-token" beside the folder-access token), made afresh at construction.
  const std::string answer_token;
  ProgressSender progress_tx{kProgressCapacity};
  std::shared_ptr<EventEmitter> events;

  CacheCell<std::shared_ptr<GpuQueue>> gpu_scheduler;
  CacheCell<std::shared_ptr<SpeechEngineView>> speech_engine;
  CacheCell<std::optional<std::string>> vlm_circuit_reason;
  CacheCell<std::optional<std::string>> startup_stage;
  CacheCell<std::vector<std::string>> worker_names;

  std::shared_ptr<RegistrySlot> registry = std::make_shared<RegistrySlot>();
  /// The local model server for captions and the local AI engine, when this
  /// daemon started one.
  CacheCell<std::shared_ptr<LocalModelServer>> ollama;
  /// The chat-completions model server for photo captions, while this daemon
  /// holds a started one (empty otherwise).
  CacheCell<std::shared_ptr<swiftlm_sidecar::SwiftLmSidecar>> swiftlm;
  std::shared_ptr<LiveWatchSlot> live_watch = std::make_shared<LiveWatchSlot>();

  /// True while the GPU dispatch loop runs a transcription.
  std::shared_ptr<std::atomic<bool>> transcription_active =
      std::make_shared<std::atomic<bool>>(false);
  /// Wakes the GPU scheduler and the media watcher (workers say who raises it).
  std::shared_ptr<Notify> scan_signal = std::make_shared<Notify>();
  /// A switch handed to the GPU scheduler only, which gives it its meaning.
  std::shared_ptr<std::atomic<bool>> scheduler_flag = std::make_shared<std::atomic<bool>>(false);
  /// The bound port of the HTTP API, set once the listener is up (0 before).
  std::atomic<std::uint16_t> http_port{0};
  /// The stop request: set once, just before the process ends.
  std::atomic<bool> shutting_down{false};
  std::atomic<bool> workers_running{false};
  std::atomic<bool> swiftlm_warming{false};
  std::atomic<bool> vlm_circuit_open{false};
  /// The GPU jobs finished lately, newest first (at most 30), and the jobs
  /// finished since start by outcome.
  CacheCell<std::vector<gpu_queue_records::GpuCompletion>> gpu_recent_jobs;
  std::atomic<std::uint64_t> gpu_jobs_success{0};
  std::atomic<std::uint64_t> gpu_jobs_skipped{0};
  std::atomic<std::uint64_t> gpu_jobs_failed{0};
  /// The local models' use and hold (last use set at creation).
  LocalLlmState local_llm;
  /// Seconds since 1970 of the GPU dispatch loop's last pass (set at creation).
  std::atomic<std::uint64_t> dispatch_heartbeat{0};
};

namespace daemon_state {

/// Replaces the start-up stage that GET /status shows (none clears it).
void set_startup_stage(DaemonState& state, std::optional<std::string> stage);

/// Whole seconds from the heartbeat stamp to now; 0 when the clock reads
/// earlier than the stamp.
std::uint64_t heartbeat_age_secs(const DaemonState& state);

/// The current time in whole seconds since 1970 (0 before 1970).
std::uint64_t unix_now_secs();

}  // namespace daemon_state
}  // namespace qm
