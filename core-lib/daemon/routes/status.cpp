/*
 * Answers the liveness check and the full status record from the daemon's shared state. The
 * liveness check combines heartbeat age, queue length and transcription activity into one word.
 * The status record is gathered step by step, with the elapsed time noted after each step, so that
 * a slow call can log where it was held up. The values are read one after another rather than
 * under one lock, so they may belong to slightly different moments.
 */
#include "daemon/routes/status.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "utils/build_info.hpp"
#include "daemon/daemon_wiring.hpp"
#include "daemon/startup.hpp"
#include "services/vault/vault_sync.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_status {
namespace {

// The logger is looked up on the first call and kept for the later ones.
std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("routes_status");
  return l;
}

}  // namespace

using http::Response;

namespace {
// The dispatch loop counts as stuck only after this long without a heartbeat.
constexpr std::uint64_t kStalledAfterSecs = 600;
// A status call slower than this names the step that held it up.
constexpr std::chrono::seconds kSlowStatus{2};

constexpr std::string_view kCpuFallbackReason =
    "Transcription is running on the CPU because the GPU could not load the model \u2014 usually memory pressure. "
    "It is several times slower. The GPU is retried automatically; closing some apps helps it succeed sooner.";

double seconds_of(std::chrono::nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}

// The running executable's path and modification time (seconds since 1970);
// each left out when the system cannot tell it.
void fill_binary(DaemonStatus& status) {
  // Without an executable path there is nothing to stat, so both fields stay unset. If only the
  // stat fails, the path is still reported without a time.
  auto exe = bundled_programs::current_executable();
  if (!exe) return;
  status.binary_path = exe->string();
  struct stat info {};
  if (::stat(exe->c_str(), &info) == 0 && info.st_mtim.tv_sec >= 0)
    status.binary_mtime = static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

// Where speech-to-text runs; none when the engine cannot be asked right now.
std::optional<WhisperBackend> whisper_backend(DaemonState& state, const Result<AppConfig>& config) {
  auto service = state.speech_engine.get();
  if (!service) return std::nullopt;
  // An engine state that cannot be had, or a sidecar that is not running, gives no backend at all
  // rather than a guess from the build.
  auto engine = service->try_engine_state();
  if (!engine || !engine->sidecar_running) return std::nullopt;
  if (engine->cpu_fallback) {
    // A configuration that failed to load counts as a fallback here, not as a choice of the
    // person, and build_status then adds the explanation text.
    return config && config->cpu_only_transcription ? WhisperBackend::CpuByConfig
                                                    : WhisperBackend::CpuFallback;
  }
#if defined(__x86_64__) || defined(_M_X64)
  // The processor is settled when the daemon is compiled; gpu_backend takes it as a parameter, so
  // its choice can be called for either kind.
  return gpu_backend(kCurrentPlatform, true);
#else
  return gpu_backend(kCurrentPlatform, false);
#endif
}

}  // namespace

std::uint64_t pending_items(DaemonState& state) {
  auto scheduler = state.gpu_scheduler.get();
  return scheduler ? scheduler->queued_total() : 0;
}

std::string_view health_status(std::uint64_t heartbeat_age_secs, std::uint64_t pending,
                               bool transcription_active) {
  // All three conditions must hold. With a heartbeat 601 s old and 3 requests waiting, the answer
  // is "stalled" if no transcription runs; at exactly 600 s, with an empty queue or during a
  // transcription it is "ok", because an idle or busy loop may be quiet for long.
  bool stalled = heartbeat_age_secs > kStalledAfterSecs && pending != 0 && !transcription_active;
  return stalled ? "stalled" : "ok";
}

Response health_route(routes::RouteContext& context, const http::Request&) {
  DaemonState& state = *context.state;
  HealthAnswer answer;
  answer.heartbeat_age_secs = daemon_state::heartbeat_age_secs(state);
  answer.transcription_active = state.transcription_active->load();
  answer.pending_items = pending_items(state);
  // The word is computed from the fields already stored in the answer, so it agrees with the
  // numbers sent beside it.
  answer.status = std::string(
      health_status(answer.heartbeat_age_secs, answer.pending_items, answer.transcription_active));
  answer.build = build_info::bundle_build();
  answer.version = build_info::app_version();
  answer.git_commit = std::string(build_info::git_commit());
  return http::json_answer(answer);
}

WhisperBackend gpu_backend(Platform platform, bool x86_64) {
  // The processor makes no difference on macOS. Elsewhere x86-64 gives Vulkan and any other
  // processor gives CpuBuild.
  if (platform == Platform::MacOs) return WhisperBackend::Metal;
  // Linux builds take the same GPU path as the Windows ones.
  return x86_64 ? WhisperBackend::Vulkan : WhisperBackend::CpuBuild;
}

std::optional<std::string> slow_status_warning(std::chrono::nanoseconds total,
                                               const std::vector<StatusMark>& marks) {
  // A call of exactly 2 s still gives no warning.
  if (total <= kSlowStatus) return std::nullopt;
  std::string steps;
  // The times are cumulative, so a step's own cost is the difference from the mark before it:
  // "worker_names 0.1s, gpu_scheduler lock 2.4s" means that the second step took 2.3 s.
  for (const auto& mark : marks) {
    if (!steps.empty()) steps += ", ";
    steps += fmt::format("{} {:.1f}s", mark.label, seconds_of(mark.elapsed));
  }
  return fmt::format("/status took {:.1f}s; cumulative after each step: {}", seconds_of(total),
                     steps);
}

DaemonStatus build_status(DaemonState& state) {
  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the measured times right when the system's wall clock is changed during
  // the call.
  const auto start = Clock::now();
  std::vector<StatusMark> marks;
  auto mark = [&](std::string_view label) { marks.push_back({label, Clock::now() - start}); };

  DaemonStatus status;
  status.worker_names = state.worker_names.get();
  fill_binary(status);
  status.vlm_circuit_open = state.vlm_circuit_open.load();
  // The reason is copied only while the circuit is open, so a closed circuit does not show an old
  // one.
  if (status.vlm_circuit_open) status.vlm_circuit_reason = state.vlm_circuit_reason.get();
  status.swiftlm_warming = state.swiftlm_warming.load();
  mark("worker_names");

  auto scheduler = state.gpu_scheduler.get();
  // Getting the scheduler and reading its queue are marked apart, so the warning can tell a wait
  // for the handle from a slow queue.
  mark("gpu_scheduler lock");
  status.pending_items = scheduler ? scheduler->queued_total() : 0;
  // The handle is given up here so that it is not kept through the configuration and engine steps
  // below.
  scheduler.reset();
  mark("scheduler queue");

  status.transcription_active = state.transcription_active->load();
  status.heartbeat_age_secs = daemon_state::heartbeat_age_secs(state);
  // Idle needs both an empty queue and no running transcription; processing_active is its exact
  // opposite, so the two cannot disagree.
  status.dispatch_idle = status.pending_items == 0 && !status.transcription_active;
  status.processing_active = !status.dispatch_idle;

  status.startup_stage = state.startup_stage.get();
  mark("startup_stage lock");

  // The configuration is read once for the whole record.
  const auto config = config_service::load_config();
  status.whisper_backend = whisper_backend(state, config);
  mark("transcription service");

  // The total is taken here, so time spent on the fields filled in below is not part of the
  // warning.
  if (auto warning = slow_status_warning(Clock::now() - start, marks))
    logger()->warn("{}", *warning);

  if (status.whisper_backend == WhisperBackend::CpuFallback)
    status.whisper_backend_reason = std::string(kCpuFallbackReason);
  const auto& services = daemon_wiring::services();
  status.vault_sync = vault_sync::status_snapshot();
  status.workers_running = state.workers_running.load();
  status.version = build_info::app_version();
  status.build = build_info::bundle_build();
  status.git_commit = std::string(build_info::git_commit());
  status.pid = static_cast<std::uint32_t>(::getpid());
  status.declined_vault_folder = startup::declined_vault_folder();
  status.session_host = daemon_wiring::session_host_name();
  // A configuration that failed to load is reported as "claude-code", the same as any harness
  // other than Codex.
  status.agent_harness =
      config && config->agent_harness == AgentHarnessKind::Codex ? "codex" : "claude-code";
  if (config) status.vault_path = config->quillmere_path;
  // This hook may be unset, so it is tested before the call and the field is otherwise left as it
  // was.
  if (services.photos_access) status.photos_access = services.photos_access();
  status.running = true;
  return status;
}

Response status_route(routes::RouteContext& context, const http::Request&) {
  return http::json_answer(build_status(*context.state));
}

}  // namespace qm::routes_status
