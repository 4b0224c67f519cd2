/*
 * Keeps a speech sidecar process running with its model loaded and chooses between GPU and CPU for
 * it. ensure_ready is the main path: inspect_slot decides whether the stored process can stay; if
 * not, the model is fetched when needed, a new process is started and loaded, and it is swapped
 * into the slot. The slot, the model path and the time of the last GPU attempt each have their own
 * mutex, and slow work such as downloading and loading runs outside them.
 */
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
  static const auto l = log::get("speech_engine");
  return l;
}

struct TranscriptionFlags {
  bool cpu_only = false;
  bool gpu_only = false;
};

// Without a readable config both flags are off, which means GPU first with the CPU as fallback.
TranscriptionFlags read_flags() {
  auto config = config_service::load_config();
  if (!config) return {};
  return {config->cpu_only_transcription, config->gpu_only_transcription};
}

// The path is tested just for being empty; readiness is judged by the model's name in the models
// folder. A check that fails counts as a need to fetch.
bool model_needs_fetch(const Engine& engine, const fs::path& current) {
  if (current.empty()) return true;
  auto dir = speech_model_files::models_dir();
  if (!dir) return true;
  auto ready = speech_models::model_ready(engine.model, *dir);
  return !ready || !*ready;
}

fs::path current_model_path(const Engine& engine) {
  std::lock_guard lock(*engine.model_path_mutex);
  return *engine.model_path;
}

// Step 1 of readiness: what the slot holds decides whether a start is needed.
enum class SlotVerdict { Usable, StartNew };

// Holds the slot lock throughout, so the process cannot be swapped while it is judged. A live
// process is given up only if it runs without GPU, the config does not ask for that, the retry
// interval has passed and the transcription lock is free.
SlotVerdict inspect_slot(Engine& engine) {
  std::lock_guard lock(engine.sidecar_slot->mutex);
  auto& process = engine.sidecar_slot->process;
  if (!process) return SlotVerdict::StartNew;
  if (!speech_sidecar::is_running(*process)) {
    logger()->warn("Vocari process was initialized but is no longer alive, reinitializing...");
    process.reset();
    return SlotVerdict::StartNew;
  }
  auto config = config_service::load_config();
  if ((config && config->cpu_only_transcription) || !process->no_gpu()) {
    logger()->info("Vocari process already initialized and alive");
    return SlotVerdict::Usable;
  }
  auto elapsed = time_since_last_gpu_attempt(engine);
  if (elapsed && *elapsed < engine.settings.gpu_retry_interval) {
    logger()->info("Vocari process already initialized and alive");
    return SlotVerdict::Usable;
  }
  // Tried, not waited for: the slot lock is already held, and waiting here would block others who
  // need the slot. Once taken, it is kept past the reset below, so a transcription that holds this
  // lock does not lose its process midway.
  std::unique_lock transcription(*engine.transcription_lock, std::try_to_lock);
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

Result<std::unique_ptr<speech_sidecar::SidecarProcess>> start_sidecar(
    Engine& engine, const fs::path& program, const std::optional<fs::path>& ffmpeg, bool no_gpu) {
  speech_sidecar::SpawnOptions options{ffmpeg, no_gpu, engine.settings.ready_timeout};
  auto process = speech_sidecar::spawn(program, options);
  if (process) (*process)->load_retry_base = engine.settings.load_retry_base;
  return process;
}

// CPU-only is checked first and so wins if both flags are set. A failed GPU load leads to a second
// process without GPU, unless GPU-only is set. A GPU sidecar that does not start at all ends the
// attempt with its error.
Result<std::unique_ptr<speech_sidecar::SidecarProcess>> start_and_load(
    Engine& engine, const fs::path& program, const std::optional<fs::path>& ffmpeg,
    const fs::path& model) {
  const auto flags = read_flags();
  if (flags.cpu_only) {
    logger()->info("CPU-only transcription enabled; skipping GPU attempt");
    auto process = QM_TRY(start_sidecar(engine, program, ffmpeg, true));
    if (auto loaded = speech_sidecar::load_model(*process, model, std::nullopt); !loaded)
      return fail("Failed to load model in CPU-only mode: {}", loaded.error().display());
    logger()->info("Vocari model loaded successfully (CPU-only by config)");
    return process;
  }
  // Noted before the start, so that a failed attempt counts too and inspect_slot waits the full
  // interval before retrying.
  record_gpu_attempt(engine);
  auto gpu = QM_TRY(start_sidecar(engine, program, ffmpeg, false));
  auto gpu_load = speech_sidecar::load_model(*gpu, model, std::nullopt);
  if (gpu_load) {
    logger()->info("Vocari model loaded successfully with GPU");
    return gpu;
  }
  // Done before the CPU process starts, so that the two do not run side by side.
  gpu.reset();  // stops the GPU sidecar
  const std::string why = gpu_load.error().display();
  if (flags.gpu_only)
    return fail(
        "GPU-only transcription is enabled but vocari failed to load the model with GPU: {}. Disable 'GPU-only transcription' in Settings to allow CPU fallback.",
        why);
  logger()->warn("Failed to load model with GPU: {}. Retrying without GPU...", why);
  auto cpu = QM_TRY(start_sidecar(engine, program, ffmpeg, true));
  if (auto loaded = speech_sidecar::load_model(*cpu, model, std::nullopt); !loaded)
    return fail("Failed to load model even without GPU: {}", loaded.error().display());
  logger()->info("Vocari model loaded successfully without GPU (CPU-only fallback)");
  return cpu;
}

}  // namespace

std::shared_ptr<Engine> create_engine(std::string model, fs::path model_path,
                                      EngineSettings settings) {
  auto engine = std::make_shared<Engine>();
  engine->model = std::move(model);
  engine->model_path = std::make_shared<fs::path>(std::move(model_path));
  engine->settings = std::move(settings);
  return engine;
}

bool model_on_disk(const Engine& engine) {
  return !model_needs_fetch(engine, current_model_path(engine));
}

// The path mutex is held to read and to store the path, not during the download, so
// current_model_path need not wait for it.
Result<fs::path> fetch_model(Engine& engine) {
  fs::path model = current_model_path(engine);
  if (!model_needs_fetch(engine, model)) return model;
  logger()->info("Whisper model not found at: {}, attempting auto-download...", model.string());
  auto fetched =
      QM_TRY(speech_model_files::ensure_model_downloaded(engine.model, engine.settings.download));
  {
    std::lock_guard lock(*engine.model_path_mutex);
    *engine.model_path = fetched;
  }
  logger()->info("Model {} ready at: {}", engine.model, fetched.string());
  return fetched;
}

Status ensure_ready(Engine& engine) {
  // The slot lock is free again after this call. Two runs may thus both start a process; the one
  // stored last stays.
  if (inspect_slot(engine) == SlotVerdict::Usable) return {};

  fs::path model = QM_TRY(fetch_model(engine));
  if (!unicode::is_valid_utf8(model.native())) return fail("Invalid model path");

  fs::path program;
  if (engine.settings.sidecar_program) {
    program = *engine.settings.sidecar_program;
  } else {
    program = QM_TRY(speech_sidecar::find_bundled_program());
  }
  logger()->info("Using vocari binary at: {}", program.string());
  std::optional<fs::path> ffmpeg;
  if (auto found = ffmpeg::find_ffmpeg()) ffmpeg = fs::path(*found);

  auto started = QM_TRY(start_and_load(engine, program, ffmpeg, model));
  std::unique_ptr<speech_sidecar::SidecarProcess> replaced;
  {
    std::lock_guard lock(engine.sidecar_slot->mutex);
    replaced = std::exchange(engine.sidecar_slot->process, std::move(started));
  }
  return {};  // a sidecar another run stored meanwhile stops here, outside the lock
}

// An engine replaced here lives on for callers who still hold it. If no path can be worked out,
// the new engine gets an empty one, which model_needs_fetch takes as a need to fetch.
std::shared_ptr<Engine> ConfiguredEngine::for_model(const std::string& model) {
  std::shared_ptr<Engine> replaced;  // its sidecar stops outside the lock
  std::lock_guard lock(mutex_);
  if (engine_ && engine_->model == model) return engine_;
  if (engine_)
    logger()->info("Speech model changed from {} to {}; the engine follows", engine_->model,
                   model);
  auto path = speech_model_files::model_path(model);
  replaced = std::exchange(engine_, create_engine(model, path ? *path : fs::path(), settings_));
  return engine_;
}

std::shared_ptr<Engine> ConfiguredEngine::current() const {
  std::lock_guard lock(mutex_);
  return engine_;
}

bool sidecar_alive(Engine& engine) {
  std::lock_guard lock(engine.sidecar_slot->mutex);
  return engine.sidecar_slot->process && speech_sidecar::is_running(*engine.sidecar_slot->process);
}

namespace {
void reset_slot(SidecarSlot& slot) {
  // Declared before the lock because locals are destroyed in reverse order: the lock goes first,
  // then the process.
  std::unique_ptr<speech_sidecar::SidecarProcess> stopped;
  std::lock_guard lock(slot.mutex);
  if (!slot.process) return;
  logger()->info("Resetting Vocari process (killing for fresh recreation)");
  stopped = std::move(slot.process);  // stopped once the lock is released
}
}  // namespace

void reset_sidecar(Engine& engine) {
  reset_slot(*engine.sidecar_slot);
}

void request_sidecar_reset(const Engine& engine) {
  // The job captures the slot and not the engine, so it does not touch an engine that may be gone
  // by then.
  blocking::run_then([slot = engine.sidecar_slot] { reset_slot(*slot); }, [](Status) {});
}

// Does not wait: the result is none when the slot is locked elsewhere, a default snapshot when it
// is empty. A stored process is reported without a check that it is alive.
std::optional<EngineSnapshot> try_engine_snapshot(Engine& engine) {
  std::unique_lock lock(engine.sidecar_slot->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  const auto& process = engine.sidecar_slot->process;
  if (!process) return EngineSnapshot{};
  return EngineSnapshot{true, process->no_gpu()};
}

// None covers both a busy slot and an empty one. The config is read now, not as it was at the
// start: a process that fell back to the CPU is reported as CpuByConfig once CPU-only is switched
// on.
std::optional<WhisperBackend> backend_kind(Engine& engine) {
  auto snapshot = try_engine_snapshot(engine);
  if (!snapshot || !snapshot->has_process) return std::nullopt;
  if (!snapshot->no_gpu) return platform_gpu_backend();
  auto config = config_service::load_config();
  return config && config->cpu_only_transcription ? WhisperBackend::CpuByConfig
                                                  : WhisperBackend::CpuFallback;
}

// The Mac test comes first, so a Mac with an x86_64 processor gives Metal, not Vulkan.
WhisperBackend platform_gpu_backend() {
  if constexpr (kCurrentPlatform == Platform::MacOs) return WhisperBackend::Metal;
#if defined(__x86_64__)
  return WhisperBackend::Vulkan;
#else
  return WhisperBackend::CpuBuild;
#endif
}

// Uses the steady clock, so a change of the system time does not distort the retry interval.
void record_gpu_attempt(Engine& engine) {
  std::lock_guard lock(*engine.gpu_attempt_mutex);
  *engine.last_gpu_attempt = std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::duration> time_since_last_gpu_attempt(Engine& engine) {
  std::lock_guard lock(*engine.gpu_attempt_mutex);
  if (!*engine.last_gpu_attempt) return std::nullopt;
  return std::chrono::steady_clock::now() - **engine.last_gpu_attempt;
}

std::string describe_last_gpu_attempt(std::optional<std::chrono::steady_clock::duration> elapsed) {
  if (!elapsed) return "never in this process";
  double secs = std::chrono::duration<double>(*elapsed).count();
  // Rounded to whole seconds: 89.6 s reads "90s ago".
  return fmt::format("{:.0f}s ago", secs);
}

}  // namespace qm::speech_engine
