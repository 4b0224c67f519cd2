/*
 * Brings the registry index in line with one note on disk and then announces the change, and tests
 * whether a path contains a named folder. The JobReport overload hands on to the slot version when
 * both of its pointers are set.
 */
#include "workers/gpu_job.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "registry/slot.hpp"
#include "utils/app_events.hpp"

namespace qm::gpu_job {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("gpu_job");
  return l;
}

}  // namespace

void update_index_for_file(RegistrySlot& registry, EventEmitter& events, const fs::path& note) {
  auto done = registry.with_index([&](const RegistryIndex* index) -> std::optional<Status> {
    // An empty optional means no index is open and ends the update silently, while a failed Status
    // is logged. Neither sends the event.
    if (!index) return std::nullopt;
    std::error_code ec;
    return fs::exists(note, ec) ? registry::upsert_item(*index, note)
                                : registry::delete_item(*index, note);
  });
  if (!done) return;
  if (!*done) {
    logger()->warn("Failed to update registry index for {}: {}", note.string(),
                   done->error().display());
    return;
  }
  events.emit("timeline-updated", nlohmann::json::object());
}

void update_index_for_file(const JobReport& report, const fs::path& note) {
  if (report.registry && report.events)
    update_index_for_file(*report.registry, *report.events, note);
}

bool has_path_component(std::string_view path, std::string_view name) {
  std::size_t start = 0;
  // Whole components are compared, so "Audio/x.m4a" has "Audio" but "MyAudio/x.m4a" does not. With
  // <=, a trailing separator yields a last, empty component.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace qm::gpu_job
