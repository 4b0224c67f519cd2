/*
 * Feeds recordings that wait for transcription into the GPU queue and builds the worker that
 * handles them. run_scanner sleeps until it is notified or its period ends, then scan_once reads
 * the configuration, finds pending notes and queues a limited number; enqueue_now puts in one note
 * directly. The function from make_worker dispatches each queued request. The speech engine is
 * shared through the state's slot, where configured_engine finds it or creates it.
 */
#include "daemon/transcription_tasks.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "daemon/daemon_wiring.hpp"
#include "integrations/speech_engine.hpp"
#include "models/app_config.hpp"
#include "utils/config_service.hpp"
#include "workers/pending_audio.hpp"
#include "workers/transcription_dispatch.hpp"

namespace qm::transcription_tasks {
namespace fs = std::filesystem;
using gpu_scheduler::Priority;
using gpu_scheduler::WorkType;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("transcription_tasks");
  return l;
}

// Sleeps until `wake` is notified (true) or `period` ran out or `stop` fired (false).
bool woken_within(Notify& wake, std::chrono::milliseconds period, std::stop_token stop) {
  // A steady clock keeps the deadline right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + period;
  // Notify has no stop-aware timed wait: wait in short slices.
  while (!stop.stop_requested()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    // The slice bounds how long a stop can go unnoticed, about 250 ms. A period of 600 ms is
    // waited as roughly 250, 250 and 100.
    if (wake.wait_for(std::min(left, std::chrono::milliseconds(250)))) return true;
  }
  return false;
}

// The speech engine of the moment as the state's status readers see it.
class EngineView final : public SpeechEngineView {
 public:
  explicit EngineView(std::shared_ptr<speech_engine::ConfiguredEngine> engine)
      : engine_(std::move(engine)) {}

  const std::shared_ptr<speech_engine::ConfiguredEngine>& engine() const { return engine_; }

  std::optional<SpeechEngineState> try_engine_state() override {
    auto engine = engine_->current();
    // No engine yet is a known state, reported as no process; an empty result instead means the
    // engine's state could not be read just now.
    if (!engine) return SpeechEngineState{false, false};
    auto snapshot = speech_engine::try_engine_snapshot(*engine);
    if (!snapshot) return std::nullopt;
    return SpeechEngineState{snapshot->has_process, snapshot->has_process && snapshot->no_gpu};
  }

 private:
  std::shared_ptr<speech_engine::ConfiguredEngine> engine_;
};

}  // namespace

std::string request_model_name(std::string_view whisper_model) {
  return fmt::format("whisper-{}", whisper_model);
}

std::optional<std::string> why_imports_wait(const AppConfig& config) {
  const auto features = app_config::effective_features(config);
  if (!features.transcribe_audio)
    return "transcription is switched off in this vault's settings (\"transcribe_audio\")";
  if (!features.capture_voice_memos)
    return "voice memos are not captured in this vault's settings (\"capture_voice_memos\"), and the daemon transcribes imported recordings only with them";
  return std::nullopt;
}

// Returns how many notes were queued, which is 0 when the configuration cannot be loaded or
// transcription is off. Settings are read afresh on each scan, so a change takes effect without a
// restart.
std::size_t scan_once(GpuScheduler& scheduler, RegistrySlot& registry) {
  auto config = config_service::load_config();
  if (!config) return 0;
  const auto features = app_config::effective_features(*config);
  if (!features.transcribe_audio) return 0;
  // Recordings made in the desktop application are transcribed even when
  // voice memos are not captured.
  const bool app_recorded_only = !features.capture_voice_memos;
  const auto model = request_model_name(config->whisper_model);
  auto items = pending_audio::find_pending_audio(
      app_config::registry_dir(*config), registry,
      app_recorded_only ? pending_audio::Scope::AppRecordedOnly : pending_audio::Scope::All);
  std::size_t queued = 0;
  for (const auto& item : items) {
    // The limit counts notes queued, not notes looked at, so skipped ones do not use it up.
    if (queued == kQueuedPerScan) break;
    if (app_recorded_only && !item.app_recorded) continue;
    // A note stays pending while it waits in the queue, so without this check later scans would
    // queue it again.
    if (scheduler.is_queued(item.note_path)) continue;
    scheduler.enqueue_request(item.captured_at, model, item.note_path, WorkType::Whisper,
                              item.app_recorded ? Priority::Immediate : Priority::High);
    ++queued;
  }
  return queued;
}

void run_scanner(GpuScheduler& scheduler, RegistrySlot& registry, Notify& wake,
                 std::stop_token stop, std::chrono::milliseconds period) {
  while (!stop.stop_requested()) {
    if (woken_within(wake, period, stop)) logger()->debug("Whisper scanner: woken by notify");
    // The wait also ends on a stop, and this check prevents one more scan from filling the queue
    // during shutdown.
    if (stop.stop_requested()) return;
    scan_once(scheduler, registry);
  }
}

std::function<gpu_job::JobOutcome(const GpuWorkRequest&)> make_worker(
    const std::shared_ptr<DaemonState>& state) {
  auto config = config_service::load_config();
  const AppConfig settings = config ? *config : app_config::default_app_config();
  auto engine = configured_engine(*state);
  (void)engine->for_model(settings.whisper_model);
  // The port is read from the state at each call rather than copied, so a port set after the
  // worker was made is still seen.
  transcription_dispatch::DispatchContext context{
      .engine = std::move(engine),
      .registry = state->registry,
      .events = state->events,
      .http_port = [state]() -> std::uint16_t { return state->http_port.load(); },
      .answer_question = daemon_wiring::services().answer_with_recording,
  };
  return [context](const GpuWorkRequest& request) {
    // A note queued for a person (an import, a retry, a recording made in
    // the application) fails with the reason when the model cannot be had.
    const auto failed_model_fetch = request.priority == Priority::Immediate
                                        ? transcription_job::FailedModelFetch::FailTheItem
                                        : transcription_job::FailedModelFetch::LeaveItPending;
    return transcription_dispatch::dispatch(request.asset_path, context, failed_model_fetch);
  };
}

// The lock makes finding and creating one step. Without it two callers could both see no engine,
// create one each, and the later would replace the first in the slot while both stayed in use.
std::shared_ptr<speech_engine::ConfiguredEngine> configured_engine(DaemonState& state) {
  static std::mutex creating;
  std::lock_guard lock(creating);
  if (auto view = std::dynamic_pointer_cast<EngineView>(state.speech_engine.get()))
    return view->engine();
  auto engine = std::make_shared<speech_engine::ConfiguredEngine>();
  state.speech_engine.set(std::make_shared<EngineView>(engine));
  return engine;
}

// Returns false, with nothing queued, when the state's slot holds no GpuScheduler.
bool enqueue_now(DaemonState& state, const fs::path& note, const std::string& whisper_model,
                 std::optional<std::int64_t> captured_at) {
  auto queue = std::dynamic_pointer_cast<GpuScheduler>(state.gpu_scheduler.get());
  if (!queue) return false;
  queue->enqueue_immediate(captured_at, request_model_name(whisper_model), note, WorkType::Whisper);
  return true;
}

}  // namespace qm::transcription_tasks
