/*
 * Lets a client ask for a recording, follow the request's state and upload the audio, which is
 * then filed for transcription. The listen desk owns the requests and their states; these handlers
 * turn HTTP input into desk changes and its refusals into JSON with "ok" false. An upload takes
 * two steps: audio_spool judges the request head and opens a file for the body, then audio_route
 * moves the request to transcribing and files the recording. Polling and filing use deferred
 * responses, which are completed later through the reply callback.
 */
#include "daemon/routes/listen.hpp"

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/listen.hpp"
#include "daemon/recording_intake.hpp"
#include "records/listen_records.hpp"
#include "records/transcription_records.hpp"
#include "utils/blocking.hpp"

namespace qm::routes_listen {
using http::Request;
using http::Response;
using listen::Change;
using listen::ListenState;
using namespace listen_records;

namespace {

Response answer(const nlohmann::json& value) {
  return Response::json(codec::write_json_value(value));
}

Response refused(std::string_view error) {
  return answer({{"ok", false}, {"error", error}});
}

/// {"ok": true, "request": ...} or the refusal.
Response update_answer(const listen::Update& update) {
  if (!update) return refused(update.error().message());
  return answer({{"ok", true}, {"request", codec::to_value(*update)}});
}

/// The extension of the upload, or the refusal.
std::expected<std::string, Response> upload_extension(const ListenAudioQuery& query) {
  // Only the extension is filled in, so uploads here follow the same extension rule as other
  // recordings that use record_extension.
  transcription_records::RecordQuery record;
  record.ext = query.ext;
  auto ext = transcription_records::record_extension(record);
  if (!ext) return std::unexpected(refused(ext.error().message()));
  return *ext;
}

std::string could_not_file(const Error& error) {
  return "could not file the recording: " + error.message();
}

}  // namespace

Response create_route(routes::RouteContext& context, const Request& request) {
  auto body = http::json_body<ListenCreateBody>(request);
  if (!body) return Response::from(body.error());
  return update_answer(context.listen_desk->create(*body));
}

Response pending_route(routes::RouteContext& context, const Request&) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : context.listen_desk->pending())
    list.push_back(codec::to_value(r));
  return answer({{"ok", true}, {"pending", std::move(list)}});
}

Response get_route(routes::RouteContext& context, const Request& request) {
  auto query = http::query_params<ListenPollQuery>(request);
  if (!query) return Response::from(query.error());
  const std::string id(request.capture("id"));
  // The wait is capped at kMaxHold, and a missing wait means 0 seconds. The minimum is taken on
  // unsigned 64-bit values, so a huge wait is cut before it becomes a duration.
  const auto hold = std::chrono::seconds(
      std::min<std::uint64_t>(query->wait.value_or(0), listen::kMaxHold.count()));
  // The desk takes over the reply and must call it for the client to get an answer. Everything is
  // captured by value because the handler returns first.
  return Response::deferred([desk = context.listen_desk, id, hold](http::Answer reply) {
    desk->poll(id, hold, std::move(reply));
  });
}

Response started_route(routes::RouteContext& context, const Request& request) {
  // Only the state is given; the empty braces supply no value for the other fields.
  return update_answer(context.listen_desk->update(std::string(request.capture("id")),
                                                   Change{ListenState::Recording, {}, {}, {}}));
}

Response cancel_route(routes::RouteContext& context, const Request& request) {
  auto query = http::query_params<ListenCancelQuery>(request);
  if (!query) return Response::from(query.error());
  // A reason that is present but empty counts as missing, so a cancelled request always has some
  // text.
  std::string reason = query->reason && !query->reason->empty() ? *query->reason : "cancelled";
  return update_answer(context.listen_desk->update(
      std::string(request.capture("id")),
      Change{ListenState::Cancelled, std::optional(std::optional(std::move(reason))), {}, {}}));
}

// Returns the file that the body is to be written to, or the response that turns the upload away.
// The checks come before the file is created, so a refused upload leaves none behind.
std::expected<std::shared_ptr<http::SpooledBody>, Response> audio_spool(
    routes::RouteContext& context, const Request& head) {
  auto query = http::query_params<ListenAudioQuery>(head);
  if (!query) return std::unexpected(Response::from(query.error()));
  const std::string id(head.capture("id"));
  auto found = context.listen_desk->find(id);
  if (!found) return std::unexpected(refused("no such request"));
  // This only asks whether the step is allowed and changes nothing. The state can still move while
  // the body arrives, so audio_route makes the real change and may refuse after all.
  if (auto refusal = listen::check_transition(found->first.state, ListenState::Transcribing))
    return std::unexpected(refused(*refusal));
  auto ext = upload_extension(*query);
  if (!ext) return std::unexpected(std::move(ext.error()));
  auto spool = recording_intake::spool_in_media();
  // Unlike the refusals above, this marks the request as failed, so whoever polls it learns that
  // no recording will come.
  if (!spool) {
    std::string reason = could_not_file(spool.error());
    (void)context.listen_desk->update(
        id, Change{ListenState::Failed, std::optional(std::optional(reason)), {}, {}});
    return std::unexpected(refused(reason));
  }
  return std::move(*spool);
}

Response audio_route(routes::RouteContext& context, const Request& request) {
  auto& desk = context.listen_desk;
  const std::string id(request.capture("id"));
  // No spooled body means no audio arrived. The request is failed as well, so it does not go on
  // waiting for a recording.
  if (!request.spooled) {
    (void)desk->update(id, Change{ListenState::Failed,
                                  std::optional(std::optional<std::string>("the recording was empty")),
                                  {}, {}});
    return refused("Empty audio body");
  }
  auto query = http::query_params<ListenAudioQuery>(request);
  if (!query) return Response::from(query.error());
  auto ext = upload_extension(*query);
  if (!ext) return std::move(ext.error());
  // The change of state is the gate: if the desk refuses it, nothing is filed. The updated request
  // it returns supplies the language and the keep choice used below.
  auto started = desk->update(
      id, Change{ListenState::Transcribing, {}, {}, std::optional(query->duration)});
  if (!started) return refused(started.error().message());

  // Subscribed before the recording can be queued: no event of its
  // transcription is missed.
  desk->prepare_follow();
  recording_intake::Recording recording;
  recording.audio = request.spooled;
  recording.extension = std::move(*ext);
  recording.language = started->language;
  // A request that is not to be kept is filed as an ephemeral recording.
  recording.ephemeral = !started->keep;
  // Here desk is a reference into context; capturing it by value copies what it refers to, so the
  // later work does not depend on context.
  return Response::deferred([state = context.state, desk, id, keep = started->keep,
                             recording = std::move(recording)](http::Answer reply) {
    // The first function files the recording on the blocking pool, and the second receives its
    // result. Each path through the second ends what prepare_follow began, by abandon_follow or
    // follow, and replies once.
    blocking::run_then(
        [state, recording] { return recording_intake::file_recording(*state, recording); },
        [desk, id, keep, reply](Result<recording_intake::Filed> filed) {
          if (!filed) {
            // With no note there is nothing to follow, so the subscription is given up before the
            // request is marked as failed.
            desk->abandon_follow();
            std::string reason = could_not_file(filed.error());
            (void)desk->update(
                id, Change{ListenState::Failed, std::optional(std::optional(reason)), {}, {}});
            reply(refused(reason));
            return;
          }
          const std::string note = unicode::path_to_utf8_lossy(filed->note);
          // The desk records the path only for a kept recording and before following starts; the
          // reply names the note in both cases.
          if (keep) desk->set_file_path(id, note);
          desk->follow(id, filed->note);
          // This tells the client that the recording was filed, not that its transcription is
          // done.
          reply(answer({{"ok", true}, {"file_path", note}}));
        });
  });
}

}  // namespace qm::routes_listen
