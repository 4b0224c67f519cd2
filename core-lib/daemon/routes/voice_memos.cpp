/*
 * Answers requests about voice memo capture and counts the memos waiting for or failed in
 * transcription. The access, recording and stop routes share the daemon's live-watch slot and hold
 * its mutex while they use the watcher in it. Starting is left to voice_memos_watch, while
 * stopping only raises a flag for the loop to notice. The counts come from the registry index,
 * narrowed to the current identity.
 */
#include "daemon/routes/voice_memos.hpp"

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/voice_memos_watch.hpp"
#include "integrations/live_watcher.hpp"
#include "records/voice_memo_records.hpp"
#include "registry/queries.hpp"
#include "utils/config_service.hpp"
#include "utils/vault_paths.hpp"

namespace qm::routes_voice_memos {
namespace fs = std::filesystem;
using http::Request;
using http::Response;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("voice_memos");
  return instance;
}

Response answer(const nlohmann::json& value) {
  return Response::json(codec::write_json_value(value));
}

// An unreadable configuration counts as transcription switched off.
bool transcription_enabled() {
  auto config = config_service::load_config();
  return config && app_config::effective_features(*config).transcribe_audio;
}

/// Voice memos of the current identity among the rows: those under its
/// folder of the Registry folder, and those outside the Registry folder; all
/// of them without an identity.
template <class Row>
std::uint64_t identity_voice_memos(const std::vector<Row>& rows, const std::string& registry,
                                   const std::optional<std::string>& identity_folder) {
  // With registry "/v/Registry" and identity folder "work", this is "/v/Registry/work". Then
  // "/v/Registry/work/a.md" and "/other/c.md" are counted, while "/v/Registry/home/b.md" is not.
  const std::string own =
      identity_folder ? unicode::path_to_utf8_lossy(fs::path(registry) / *identity_folder) : "";
  std::uint64_t n = 0;
  for (const auto& row : rows) {
    if (row.item_type != "voice_memo") continue;
    // The empty check comes before the last test because every path starts with an empty string.
    // Without it, an unknown Registry folder would shut out rows that should count as lying
    // outside it.
    if (!identity_folder || row.file_path.starts_with(own) ||
        registry.empty() || !row.file_path.starts_with(registry))
      ++n;
  }
  return n;
}

}  // namespace

Response rescan_route(routes::RouteContext&, const Request&) {
  return http::json_answer(
      voice_memo_records::VoiceMemoRescanAnswer{true, false, std::string(kWatcherNotRunning)});
}

Response access_route(routes::RouteContext& context, const Request&) {
  auto& slot = *context.state->live_watch;
  // The watcher in the slot is shared with the other routes, so its capture folder is read under
  // the lock.
  std::lock_guard lock(slot.mutex);
  return answer({{"ok", true}, {"accessible", live_watcher::capture_accessible(slot.watcher.capture_dir)}});
}

Response recording_route(routes::RouteContext& context, const Request&) {
  // One answer serves both cases, transcription switched off and nothing being recorded, so a
  // client cannot tell them apart.
  const nlohmann::json none{{"ok", true}, {"is_recording", false}, {"file_path", nullptr}};
  if (!transcription_enabled()) return answer(none);
  auto& slot = *context.state->live_watch;
  std::lock_guard lock(slot.mutex);
  auto found = live_watcher::find_active_recording(slot.watcher);
  if (!found) return answer(none);
  const std::string text = unicode::path_to_utf8_lossy(*found);
  logger()->info("check_active_recording: detected at {}", text);
  return answer({{"ok", true}, {"is_recording", true}, {"file_path", text}});
}

Response watch_start_route(routes::RouteContext& context, const Request&) {
  auto started = voice_memos_watch::start_watch(context.state);
  if (!started) return answer({{"ok", false}, {"error", started.error().display()}});
  return answer({{"ok", true}});
}

Response watch_stop_route(routes::RouteContext& context, const Request&) {
  auto& slot = *context.state->live_watch;
  {
    std::lock_guard lock(slot.mutex);
    // The flag is set under the lock, since it is reached through the shared watcher. The route
    // does not wait for the loop to end.
    slot.watcher.stop_requested->store(true);
  }
  slot.is_watching.exchange(false);
  return answer({{"ok", true}});
}

Response folder_access_status_route(routes::RouteContext& context, const Request&) {
  std::uint64_t pending = 0, failed = 0;
  context.state->registry->with_index([&](const RegistryIndex* index) {
    // Without an index both counts stay 0. A failed query likewise leaves its own count at 0 and
    // does not affect the other.
    if (!index) return;
    auto config = config_service::load_config();
    const std::string registry =
        config ? unicode::path_to_utf8_lossy(app_config::registry_dir(*config)) : std::string();
    const auto identity_folder = vault_paths::get_current_identity_folder();
    if (auto rows = registry::pending_audio_items(*index, registry::AudioQueue::All))
      pending = identity_voice_memos(*rows, registry, identity_folder);
    if (auto rows = registry::failed_audio_items(*index))
      failed = identity_voice_memos(*rows, registry, identity_folder);
  });
  return answer({{"ok", true},
                 {"has_access", false},
                 {"directory_exists", false},
                 {"message", kNoVoiceMemosLibrary},
                 {"voice_memo_pending", pending},
                 {"voice_memo_failed", failed}});
}

}  // namespace qm::routes_voice_memos
