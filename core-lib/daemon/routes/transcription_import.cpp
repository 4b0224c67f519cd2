/*
 * Imports an external audio file as a note, queues the note for transcription and announces it
 * through events. A file imported before is answered with its existing note and goes no further,
 * so it is neither queued nor announced again.
 */
#include "daemon/routes/transcription_import.hpp"

#include "base/unicode.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/recording_intake.hpp"
#include "records/route_answer_records.hpp"
#include "records/transcription_records.hpp"
#include "services/importers/audio_import.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_transcription_import {
namespace fs = std::filesystem;
using http::Request;
using http::Response;

Response import_file_route(routes::RouteContext& context, const Request& request) {
  DaemonState& state = *context.state;
  auto body = http::json_body<transcription_records::ImportFileBody>(request);
  if (!body) return Response::from(body.error());
  // The index stays open (shared) from the look-up for an earlier import
  // until the new note's row is written; the hashing and the copy run on the
  // blocking pool.
  auto imported = blocking::await_blocking_task([&] {
    // The lambdas capture by reference, which works because the handler waits for the task before
    // its locals go away.
    return state.registry->with_index([&](const RegistryIndex* index) {
      return audio_import::import_external_audio(body->path, body->language, index);
    });
  });
  if (!imported)
    return http::json_answer(route_answer_records::refused(imported.error().message()), 400);
  // This text form is for the answer and the events; the queue gets the original path, since the
  // conversion may lose characters that are not valid UTF-8.
  std::string note = unicode::path_to_utf8_lossy(imported->note);
  if (imported->already_exists)
    return http::json_answer(transcription_records::ImportFileAnswer{note, true, "already_exists"});

  // Queuing comes before the events, so a listener that reacts to them finds the note already
  // handed over.
  recording_intake::queue_note(state, imported->note);
  state.events->emit("voice-memo-recorded", {{"file_path", note}});
  state.events->emit("registry-updated", nlohmann::json::object());
  state.events->emit("timeline-updated", nlohmann::json::object());
  return http::json_answer(transcription_records::ImportFileAnswer{note, true, "pending"});
}

}  // namespace qm::routes_transcription_import
