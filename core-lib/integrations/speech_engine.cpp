#include "integrations/speech_engine.hpp"

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "integrations/speech_model_files.hpp"
#include "models/speech_models.hpp"
#include "utils/blocking.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/config_service.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/platform.hpp"

namespace qm::speech_engine {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("whisper");
  return l;
}

struct TranscriptionFlags {
  bool cpu_only = false;
  bool gpu_only = false;
};

TranscriptionFlags read_flags() {
  auto config = config_service::load_config();
  if (!config) return {};
  return {config->cpu_only_transcription, config->gpu_only_transcription};
}

bool model_needs_fetch(const TranscriptionService& service, const fs::path& current) {
  if (current.empty()) return true;
  auto dir = speech_model_files::models_dir();
  if (!dir) return true;
  auto ready = speech_models::whisper_model_ready(service.model, *dir);
  return !ready || !*ready;
}

fs::path current_model_path(const TranscriptionService& service) {
  std::lock_guard lock(*service.model_path_mutex);
  return *service.model_path;
}

// Step 1 of readiness: what the slot holds decides whether a start is needed.
enum class SlotVerdict { Usable, StartNew };

SlotVerdict inspect_slot(TranscriptionService& service) {
  std::lock_guard lock(service.engine_state->mutex);
  auto& process = service.engine_state->process;
  if (!process) return SlotVerdict::StartNew;
  if (!vocari::is_running(*process)) {
    logger()->warn("Vocari process was initialized but is no longer alive, reinitializing...");
    process.reset();
    return SlotVerdict::StartNew;
  }
  auto config = config_service::load_config();
  if ((config && config->cpu_only_transcription) || !process->no_gpu()) {
    logger()->info("Vocari process already initialized and alive");
    return SlotVerdict::Usable;
  }
  auto elapsed = time_since_last_gpu_attempt(service);
  if (elapsed && *elapsed < service.settings.gpu_retry_interval) {
    logger()->info("Vocari process already initialized and alive");
    return SlotVerdict::Usable;
  }
  std::unique_lock transcription(*service.transcription_lock, std::try_to_lock);
  if (!transcription.owns_lock()) {
    logger()->debug(
        "Vocari is on the CPU fallback but a transcription is in flight; deferring the Metal retry");
    return SlotVerdict::Usable;
  }
  logger()->warn(
      "Vocari is running on the CPU fallback (last GPU attempt: {}); recycling it to retry Metal",
      describe_last_gpu_attempt(elapsed));
  process.reset();  // stops the sidecar
  return SlotVerdict::StartNew;
}

Result<std::unique_ptr<vocari::VocariProcess>> start_sidecar(TranscriptionService& service,
                                                             const fs::path& program,
                                                             const std::optional<fs::path>& ffmpeg,
                                                             bool no_gpu) {
  vocari::SpawnOptions options{ffmpeg, no_gpu, service.settings.ready_timeout};
  auto process = vocari::spawn(program, options);
  if (process) (*process)->load_retry_base = service.settings.load_retry_base;
  return process;
}

Result<std::unique_ptr<vocari::VocariProcess>> start_and_load(TranscriptionService& service,
                                                              const fs::path& program,
                                                              const std::optional<fs::path>& ffmpeg,
                                                              const fs::path& model) {
  const auto flags = read_flags();
  if (flags.cpu_only) {
    logger()->info("CPU-only transcription enabled; skipping GPU attempt");
    auto process = QM_TRY(start_sidecar(service, program, ffmpeg, true));
    if (auto loaded = vocari::load_model(*process, model, std::nullopt); !loaded)
      return fail("Failed to load model in CPU-only mode: {}", loaded.error().display());
    logger()->info("Vocari model loaded successfully (CPU-only by config)");
    return process;
  }
  record_gpu_attempt(service);
  auto gpu = QM_TRY(start_sidecar(service, program, ffmpeg, false));
  auto gpu_load = vocari::load_model(*gpu, model, std::nullopt);
  if (gpu_load) {
    logger()->info("Vocari model loaded successfully with GPU");
    return gpu;
  }
  gpu.reset();  // stops the GPU sidecar
  const std::string why = gpu_load.error().display();
  if (flags.gpu_only)
    return fail(
        "GPU-only transcription is enabled but vocari failed to load the model with GPU: {}. Disable 'GPU-only transcription' in Settings to allow CPU fallback.",
        why);
  logger()->warn("Failed to load model with GPU: {}. Retrying without GPU...", why);
  auto cpu = QM_TRY(start_sidecar(service, program, ffmpeg, true));
  if (auto loaded = vocari::load_model(*cpu, model, std::nullopt); !loaded)
    return fail("Failed to load model even without GPU: {}", loaded.error().display());
  logger()->info("Vocari model loaded successfully without GPU (CPU-only fallback)");
  return cpu;
}

}  // namespace

std::shared_ptr<TranscriptionService> new_transcription_service(std::string model,
                                                                fs::path model_path,
                                                                EngineSettings settings) {
  auto service = std::make_shared<TranscriptionService>();
  service->model = std::move(model);
  service->model_path = std::make_shared<fs::path>(std::move(model_path));
  service->settings = std::move(settings);
  return service;
}

Status ensure_vocari_ready(TranscriptionService& service) {
  if (inspect_slot(service) == SlotVerdict::Usable) return {};

  fs::path model = current_model_path(service);
  if (model_needs_fetch(service, model)) {
    logger()->info("Whisper model not found at: {}, attempting auto-download...", model.string());
    auto fetched =
        speech_model_files::ensure_model_downloaded(service.model, service.settings.download);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    {
      std::lock_guard lock(*service.model_path_mutex);
      *service.model_path = *fetched;
    }
    logger()->info("Model {} ready at: {}", service.model, fetched->string());
    model = *fetched;
  }
  if (!unicode::is_valid_utf8(model.native())) return fail("Invalid model path");

  fs::path program;
  if (service.settings.sidecar_program) {
    program = *service.settings.sidecar_program;
  } else {
    program = QM_TRY(find_vocari_executable());
  }
  logger()->info("Using vocari binary at: {}", program.string());
  std::optional<fs::path> ffmpeg;
  if (auto found = ffmpeg::find_ffmpeg()) ffmpeg = fs::path(*found);

  auto started = QM_TRY(start_and_load(service, program, ffmpeg, model));
  std::unique_ptr<vocari::VocariProcess> replaced;
  {
    std::lock_guard lock(service.engine_state->mutex);
    replaced = std::exchange(service.engine_state->process, std::move(started));
  }
  return {};  // a sidecar another run stored meanwhile stops here, outside the lock
}

bool vocari_alive(TranscriptionService& service) {
  std::lock_guard lock(service.engine_state->mutex);
  return service.engine_state->process && vocari::is_running(*service.engine_state->process);
}

namespace {
void reset_slot(EngineSlot& slot) {
  std::unique_ptr<vocari::VocariProcess> stopped;
  std::lock_guard lock(slot.mutex);
  if (!slot.process) return;
  logger()->info("Resetting Vocari process (killing for fresh recreation)");
  stopped = std::move(slot.process);  // stopped once the lock is released
}
}  // namespace

void reset_vocari(TranscriptionService& service) {
  reset_slot(*service.engine_state);
}

void request_vocari_reset(const TranscriptionService& service) {
  blocking::run_then([slot = service.engine_state] { reset_slot(*slot); }, [](Status) {});
}

std::optional<EngineSnapshot> try_engine_snapshot(TranscriptionService& service) {
  std::unique_lock lock(service.engine_state->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  const auto& process = service.engine_state->process;
  if (!process) return EngineSnapshot{};
  return EngineSnapshot{true, process->no_gpu()};
}

std::optional<WhisperBackend> backend_kind(TranscriptionService& service) {
  auto snapshot = try_engine_snapshot(service);
  if (!snapshot || !snapshot->has_process) return std::nullopt;
  if (!snapshot->no_gpu) return platform_gpu_backend();
  auto config = config_service::load_config();
  return config && config->cpu_only_transcription ? WhisperBackend::CpuByConfig
                                                  : WhisperBackend::CpuFallback;
}

WhisperBackend platform_gpu_backend() {
  if constexpr (kCurrentPlatform == Platform::MacOs) return WhisperBackend::Metal;
#if defined(__x86_64__)
  return WhisperBackend::Vulkan;
#else
  return WhisperBackend::CpuBuild;
#endif
}

Result<fs::path> find_vocari_executable() {
  const fs::path folder = QM_TRY(bundled_programs::executable_dir());
  if (auto found = bundled_programs::find_executable_in_dir(folder, "vocari")) {
    logger()->info("Using bundled vocari from: {}", *found);
    return fs::path(*found);
  }
  logger()->error("Bundled vocari not found beside the executable in {}", folder.string());
  return fail("Bundled vocari not found beside the executable in {}", folder.string());
}

void record_gpu_attempt(TranscriptionService& service) {
  std::lock_guard lock(*service.gpu_attempt_mutex);
  *service.last_gpu_attempt = std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::duration> time_since_last_gpu_attempt(
    TranscriptionService& service) {
  std::lock_guard lock(*service.gpu_attempt_mutex);
  if (!*service.last_gpu_attempt) return std::nullopt;
  return std::chrono::steady_clock::now() - **service.last_gpu_attempt;
}

std::string describe_last_gpu_attempt(std::optional<std::chrono::steady_clock::duration> elapsed) {
  if (!elapsed) return "never in this process";
  double secs = std::chrono::duration<double>(*elapsed).count();
  return fmt::format("{:.0f}s ago", secs);
}

}  // namespace qm::speech_engine
