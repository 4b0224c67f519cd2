/*
 * Sends a download's progress and its completion as events under one name, leaving out progress
 * calls that come too few bytes after the last event sent, a position the reporter itself carries.
 */
#include "integrations/model_download_progress.hpp"

#include "utils/app_events.hpp"

namespace qm::model_download_progress {
namespace {
constexpr std::string_view kEvent = "model-download-progress";
}

nlohmann::json progress_payload(const ModelDownloadProgress& reporter, std::uint64_t completed,
                                std::uint64_t total, const std::optional<std::string>& status) {
  nlohmann::json payload = {
      {"kind", reporter.kind},
      {"model", reporter.model},
      {"completed", completed},
      {"total", total},
      {"percentage",
       total != 0 ? static_cast<double>(completed) / static_cast<double>(total) * 100.0 : 0.0},
  };
  if (status) payload["status"] = *status;
  return payload;
}

void report_progress(ModelDownloadProgress& reporter, std::uint64_t completed, std::uint64_t total,
                     const std::optional<std::string>& status) {
  const bool final_event = total != 0 && completed >= total;
  // A count below the last one sent gives 0 here; the unsigned subtraction would wrap to a huge
  // number.
  const std::uint64_t since_last =
      completed > reporter.last_completed ? completed - reporter.last_completed : 0;
  if (reporter.step != 0 && !final_event && since_last < reporter.step) return;
  // Only a sent event moves this mark, so small advances add up: with a step of 100 and a mark of
  // 50, 120 is held back and 150 is sent.
  reporter.last_completed = completed;
  app_events::emit(kEvent, progress_payload(reporter, completed, total, status));
}

void report_status(const ModelDownloadProgress& reporter) {
  app_events::emit(kEvent, {{"kind", reporter.kind},
                            {"model", reporter.model},
                            {"status", "complete"},
                            {"percentage", 100.0}});
}

}  // namespace qm::model_download_progress
