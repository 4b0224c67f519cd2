/*
 * Locates speech model files in the per-user folder, builds their download addresses and fetches a
 * missing one. A request first looks on disk, then takes the process-wide download lock, looks
 * again and only then downloads, passing progress to the log and the progress events. The outcome
 * goes into a map of failures by model name, which has a lock of its own so that it can be read
 * while a download runs.
 */
#include "integrations/speech_model_files.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "integrations/model_download_progress.hpp"
#include "models/speech_models.hpp"
#include "utils/config_service.hpp"
#include "utils/user_dirs.hpp"

namespace qm::speech_model_files {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLogEvery = 10 * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("speech_model_files");
  return l;
}

// One speech model download at a time in the process, whatever the model.
std::mutex& download_lock() {
  static std::mutex lock;
  return lock;
}

std::mutex g_failures_mutex;
std::map<std::string, DownloadFailure, std::less<>> g_failures;

// Keeps at most one failure per model: a success removes the entry, and a newer failure replaces
// the older one together with its time.
void remember_outcome(std::string_view model, const Result<fs::path>& outcome) {
  std::lock_guard lock(g_failures_mutex);
  if (outcome) {
    if (auto found = g_failures.find(model); found != g_failures.end()) g_failures.erase(found);
    return;
  }
  g_failures.insert_or_assign(std::string(model),
                              DownloadFailure{std::chrono::steady_clock::now(),
                                              outcome.error().display()});
}

// Expects download_lock to be held by the caller. A configuration that cannot be loaded does not
// stop the download; a default one takes its place.
Result<fs::path> download_model(std::string_view model, const downloader::Downloader& settings) {
  auto config = config_service::load_config();
  const std::string url = model_download_url(config ? *config : AppConfig{}, model);
  auto dir = models_dir();
  if (!dir) return fail("Failed to get models folder: {}", dir.error().display());
  const fs::path target = *dir / speech_models::model_file_name(model);
  logger()->info("Downloading model {} from: {}", model, url);
  auto done = downloader::download_resumable(settings, url, target,
                                             model_download_progress_callback(std::string(model)));
  if (!done) return fail("Failed to download model {}: {}", model, done.error().display());
  model_download_progress::report_status(
      {std::string(model), "whisper", model_download_progress::kSpeechModelStep, 0});
  logger()->info("Successfully downloaded model to: {}", target.string());
  return target;
}

// An error while finding the folder or checking the file counts as not installed. The caller then
// goes on to download_model, which reports a missing folder as an error text.
bool installed(std::string_view model) {
  auto dir = models_dir();
  if (!dir) return false;
  auto ready = speech_models::model_ready(model, *dir);
  return ready && *ready;
}

}  // namespace

Result<fs::path> models_dir() { return user_dirs::speech_models_dir(); }

Result<fs::path> model_path(std::string_view model) {
  return QM_TRY(models_dir()) / speech_models::model_file_name(model);
}

std::string model_download_url(const AppConfig& config, std::string_view model) {
  std::string base = config.whisper_model_base_url.value_or(std::string(kDefaultBaseUrl));
  // The file name is appended directly, so a base such as "host/models" first becomes
  // "host/models/". An empty base stays empty and the result is the bare file name.
  if (!base.empty() && base.back() != '/') base += '/';
  return base + speech_models::model_file_name(model);
}

ModelBytes model_bytes(std::string_view model) {
  ModelBytes bytes{0, speech_models::expected_model_size(model)};
  // Failures are not reported: without a folder or a readable file, present keeps its 0 and
  // expected is still filled in.
  if (auto path = model_path(model)) {
    std::error_code ec;
    auto size = fs::file_size(*path, ec);
    if (!ec) bytes.present = size;
  }
  return bytes;
}

downloader::ProgressCallback model_download_progress_callback(std::string model) {
  // Copies of the callback share this one reporter through the pointer, so progress state is not
  // split between them. The model name is copied here because the lambda below takes it by move.
  auto reporter = std::make_shared<model_download_progress::ModelDownloadProgress>(
      model_download_progress::ModelDownloadProgress{model, "whisper",
                                                     model_download_progress::kSpeechModelStep, 0});
  return [model = std::move(model), reporter](std::uint64_t completed, std::uint64_t total) {
    if (completed % kLogEvery == 0 || completed == total) {
      // A total of 0 gives 0 percent instead of a division by zero; 5 MiB of 20 MiB gives 25.0.
      double percent =
          total != 0 ? static_cast<double>(completed) / static_cast<double>(total) * 100.0 : 0.0;
      logger()->info("Download progress (Whisper: {}): {:.1f}% ({:.1f}MB/{:.1f}MB)", model, percent,
                     static_cast<double>(completed) / kMiB, static_cast<double>(total) / kMiB);
    }
    model_download_progress::report_progress(*reporter, completed, total);
  };
}

downloader::Downloader model_downloader() {
  auto settings = downloader::make_downloader();
  settings.client.connect_timeout = std::chrono::seconds(10);
  settings.max_attempts = 4;
  return settings;
}

Result<fs::path> ensure_model_downloaded(std::string_view model) {
  return ensure_model_downloaded(model, model_downloader());
}

Result<fs::path> ensure_model_downloaded(std::string_view model,
                                         const downloader::Downloader& settings) {
  // Looking before locking lets a caller whose model is installed return at once, even while
  // another model is being downloaded.
  if (installed(model)) return model_path(model);
  std::lock_guard lock(download_lock());
  logger()->info("Download lock acquired, checking if model still needs downloading...");
  // The wait for the lock may have lasted a whole download of this same model, so the first look
  // is out of date by now. Without the second one, two callers would fetch the same file one after
  // the other.
  if (installed(model)) {
    logger()->info("Model was downloaded by another task, using existing model");
    return model_path(model);
  }
  auto downloaded = download_model(model, settings);
  // Stored while the download lock is still held, so outcomes are recorded in the order the
  // downloads ended. A recorded failure does not block later calls; the next one tries again.
  remember_outcome(model, downloaded);
  return downloaded;
}

std::optional<DownloadFailure> last_download_failure(std::string_view model) {
  std::lock_guard lock(g_failures_mutex);
  auto found = g_failures.find(model);
  if (found == g_failures.end()) return std::nullopt;
  // Returns a copy, so the caller holds nothing that points into the map once the lock is
  // released.
  return found->second;
}

}  // namespace qm::speech_model_files
