/*
 * Takes an uploaded recording in two steps. record_spool works from the request head: it checks
 * the query and makes the spool for the body. record_route then finds that spool on the request,
 * reads the same query again and files the recording in a blocking task behind a deferred answer.
 * Once the note is filed, it may be linked to a card, and events tell the listeners about it.
 */
#include "daemon/routes/recordings.hpp"

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/yaml.hpp"
#include "daemon/daemon_wiring.hpp"
#include "daemon/recording_intake.hpp"
#include "records/transcription_records.hpp"
#include "utils/blocking.hpp"

namespace qm::routes_recordings {
namespace fs = std::filesystem;
using http::Request;
using http::Response;
using transcription_records::RecordQuery;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("recordings");
  return instance;
}

/// The refusal while linking recordings to question cards is not part of
/// this build.
constexpr std::string_view kCardLinkMissing =
    "linking a recording to a question card is not available in this build";

Response refused(std::string_view error) {
  return Response::json(codec::write_json_value({{"ok", false}, {"error", error}}));
}

// Treats an empty parameter like an absent one: `language=` in the query gives nullopt, not an
// empty language.
std::optional<std::string> unless_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

/// Links the recording to the card it answers: true, or the refusal's text.
nlohmann::json link_to_card(const std::string& card, const fs::path& note) {
  // The link is a service that may be unset. The fixed text then becomes the result, because the
  // recording is already filed and the request as a whole still succeeds.
  const auto& link = daemon_wiring::services().link_recording_to_card;
  if (!link) return std::string(kCardLinkMissing);
  auto linked = link(fs::path(card), note);
  if (linked) return true;
  logger()->warn("Setup answer: not linked: {}", linked.error().display());
  return linked.error().message();
}

}  // namespace

std::expected<std::shared_ptr<http::SpooledBody>, Response> record_spool(routes::RouteContext&,
                                                                         const Request& head) {
  auto query = http::query_params<RecordQuery>(head);
  if (!query) return std::unexpected(Response::from(query.error()));
  auto ext = transcription_records::record_extension(*query);
  if (!ext) return std::unexpected(refused(ext.error().message()));
  auto spool = recording_intake::spool_in_media();
  if (!spool) return std::unexpected(refused(spool.error().message()));
  return std::move(*spool);
}

Response record_route(routes::RouteContext& context, const Request& request) {
  if (!request.spooled) return refused("Empty audio body");
  // record_spool hands on only the spool, so the query is parsed and the extension checked a
  // second time here.
  auto query = http::query_params<RecordQuery>(request);
  if (!query) return Response::from(query.error());
  auto ext = transcription_records::record_extension(*query);
  if (!ext) return refused(ext.error().message());

  recording_intake::Recording recording;
  recording.audio = request.spooled;
  recording.extension = std::move(*ext);
  recording.ephemeral = query->ephemeral;
  recording.clip = unless_empty(query->clip);
  recording.language = unless_empty(query->language);
  // A timestamp that doesn't parse is dropped without an error, and captured_at keeps its default.
  if (auto at = unless_empty(query->captured_at))
    if (auto parsed = codec::yaml::parse_timestamp(*at)) recording.captured_at = *parsed;
  auto answers = unless_empty(query->answers);

  // The closures hold their own copies of the state pointer, the recording and the card, since the
  // work may outlast this call and its request reference.
  return Response::deferred([state = context.state, recording = std::move(recording),
                             answers = std::move(answers)](http::Answer reply) {
    blocking::run_then(
        [state, recording, answers]() -> Result<nlohmann::json> {
          auto filed = QM_TRY(recording_intake::file_recording(*state, recording));
          const std::string note = unicode::path_to_utf8_lossy(filed.note);
          // Linking needs the note's path, so it comes after filing. A failed link doesn't undo
          // the filing: "ok" stays true and answers_linked carries the refusal's text. Null means
          // that no card was named.
          nlohmann::json linked = answers ? link_to_card(*answers, filed.note) : nullptr;
          state->events->emit("voice-memo-recorded", {{"file_path", note}});
          // An ephemeral recording sends only the first event, so listeners to the registry and
          // the timeline aren't woken for it.
          if (!recording.ephemeral) {
            state->events->emit("registry-updated", nlohmann::json::object());
            state->events->emit("timeline-updated", nlohmann::json::object());
          }
          return nlohmann::json{{"ok", true}, {"file_path", note}, {"answers_linked", linked}};
        },
        [reply](Result<nlohmann::json> outcome) {
          if (!outcome) {
            reply(refused(outcome.error().message()));
            return;
          }
          reply(Response::json(codec::write_json_value(*outcome)));
        });
  });
}

}  // namespace qm::routes_recordings
