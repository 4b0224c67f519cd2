#include "daemon/routes/transcription_import.hpp"

#include <shared_mutex>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/daemon_wiring.hpp"
#include "records/transcription_records.hpp"
#include "services/audio_import.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_transcription_import {
namespace fs = std::filesystem;
using http::Request;
using http::Response;

namespace {

constexpr std::string_view kDefaultSpeechModel = "large-v3-turbo";

Response answer(const nlohmann::json& value, int status = 200) {
  return Response::json(codec::write_json_value(value), status);
}

/// Queues the note at once on the GPU scheduler when one runs; without one
/// the scanner is woken to find it. Never both: the scanner would queue the
/// same note a second time.
void queue_note(DaemonState& state, const fs::path& note) {
  state.scheduler_flag->exchange(true);
  const auto& enqueue = daemon_wiring::services().enqueue_transcription;
  auto config = config_service::load_config();
  std::string model = config ? config->whisper_model : std::string(kDefaultSpeechModel);
  if (enqueue && enqueue(state, note, model, std::nullopt)) return;
  state.scan_signal->notify_one();
}

Response import_file_route(DaemonState& state, const Request& request) {
  auto body = http::json_body<transcription_records::ImportFileBody>(request);
  if (!body) return Response::from(body.error());
  // The index stays open (shared) from the look-up for an earlier import
  // until the new note's row is written; the hashing and the copy run on the
  // blocking pool.
  auto imported = blocking::await_blocking_task([&] {
    std::shared_lock held(state.registry->mutex);
    const RegistryIndex* index = state.registry->index ? &*state.registry->index : nullptr;
    return audio_import::import_external_audio(body->path, body->language, index);
  });
  if (!imported) return answer({{"error", imported.error().message()}, {"ok", false}}, 400);
  std::string note = unicode::path_to_utf8_lossy(imported->note);
  if (imported->already_exists)
    return answer({{"file_path", note}, {"ok", true}, {"status", "already_exists"}});

  queue_note(state, imported->note);
  state.events->emit("voice-memo-recorded", {{"file_path", note}});
  state.events->emit("registry-updated", nlohmann::json::object());
  state.events->emit("timeline-updated", nlohmann::json::object());
  return answer({{"file_path", note}, {"ok", true}, {"status", "pending"}});
}

}  // namespace

std::vector<http::RouteSpec> routes(const std::shared_ptr<DaemonState>& state) {
  return {{http::Method::Post, "/transcriptions/import-file",
           [state](const Request& r) { return import_file_route(*state, r); }}};
}

}  // namespace qm::routes_transcription_import
