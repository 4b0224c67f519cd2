/*
 * Answers the transcription requests by decoding the body, checking that the named note lies in
 * the vault, running one workflow or retry step against the registry index, and then sending
 * events. The steps run through with_index, which moves them to the blocking pool and holds the
 * registry slot's shared lock meanwhile. Events go out only after a step succeeded, so listeners
 * that refresh on "registry-updated" find the change already made. Bulk retries and the voice-memo
 * data fixes run as spawned tasks instead, each holding the shared daemon state, and their answers
 * report only that the work began.
 */
#include "daemon/routes/transcriptions.hpp"

#include <mutex>
#include <optional>

#include "codec/codec.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/transcription_tasks.hpp"
#include "records/route_answer_records.hpp"
#include "records/transcription_records.hpp"
#include "registry/queries.hpp"
#include "services/media/retry.hpp"
#include "services/media/transcription_workflow.hpp"
#include "services/media/voice_memo_dedup.hpp"
#include "services/media/voice_memo_title_backfill.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/task_pool.hpp"

namespace qm::routes_transcriptions {
namespace fs = std::filesystem;
using http::Request;
using http::Response;
using namespace transcription_records;

namespace {

using route_answer_records::succeeded;

// Turns a step's error into a refusal record that carries its message. No status is passed, so the
// answer has json_answer's default one; only outside_vault sets 403.
Response refusal(const Error& e) {
  return http::json_answer(route_answer_records::refused(e.message()));
}

/// 403 with the refusal when the note a request names lies outside the
/// vault: nothing of it is read, written or deleted then.
std::optional<Response> outside_vault(const std::string& file_path) {
  // An empty result means the note may be used. Callers return the held response as it is, before
  // they touch the index or the note.
  auto inside = transcription_workflow::check_note_in_vault(fs::path(file_path));
  if (inside) return std::nullopt;
  return http::json_answer(route_answer_records::refused(inside.error().message()), 403);
}

/// Runs a step with the open index (or none) under the slot's shared lock, on
/// the blocking pool: the routes' handlers run on the server's I/O threads.
template <class F>
auto with_index(DaemonState& state, F&& step) {
  // Both the state and the step are captured by reference. That holds because this call waits for
  // the task's result, so the caller's frame outlives the task; a version that returned early
  // would leave the references dangling.
  return blocking::await_blocking_task(
      [&state, &step] { return state.registry->with_index(step); });
}

// Looks up the capture time for the queue. Without an index there is none, which counts as a
// normal result and not as an error.
std::optional<std::int64_t> captured_at(DaemonState& state, const std::string& file_path) {
  auto found = with_index(state, [&](const RegistryIndex* index) -> Result<std::optional<int64_t>> {
    if (!index) return std::nullopt;
    return registry::captured_at_of(*index, file_path);
  });
  // A failed lookup is folded into "no capture time", so a registry error does not stop the note
  // from being queued.
  return found ? *found : std::nullopt;
}

/// Wakes the transcription side after a note changed under it.
void wake_transcription(DaemonState& state) {
  // The flag is raised before the notify, so a scanner woken by the signal finds it already set.
  state.scheduler_flag->exchange(true);
  state.scan_signal->notify_one();
}

/// Queues the note on the GPU scheduler when one runs; answers whether it did.
bool queue_for_transcription(DaemonState& state, const std::string& file_path) {
  // An unknown capture time is passed on as empty, and an unreadable configuration falls back to
  // the default speech model, so neither keeps the note from being offered to the scheduler.
  auto when = captured_at(state, file_path);
  auto config = config_service::load_config();
  std::string model = config ? config->whisper_model : app_config::default_speech_model();
  return transcription_tasks::enqueue_now(state, fs::path(file_path), model, when);
}

// Emits the specific event, with the note's path, ahead of the general "registry-updated", whose
// payload is an empty object.
void announce(DaemonState& state, std::string_view event, const std::string& file_path) {
  state.events->emit(event, {{"file_path", file_path}});
  state.events->emit("registry-updated", nlohmann::json::object());
}

using Step = Status (*)(const fs::path&, const RegistryIndex*);

/// A review route: the step, then its event and "registry-updated".
Response review(DaemonState& state, const Request& request, Step step, std::string_view event) {
  // The order matters: a malformed body and a note outside the vault are both turned away before
  // the step runs, and a failed step returns before announce, so no event tells of a change that
  // did not happen.
  auto body = http::json_body<TranscriptionPathBody>(request);
  if (!body) return Response::from(body.error());
  if (auto refused = outside_vault(body->file_path)) return std::move(*refused);
  auto reviewed = with_index(
      state, [&](const RegistryIndex* index) { return step(fs::path(body->file_path), index); });
  if (!reviewed) return refusal(reviewed.error());
  announce(state, event, body->file_path);
  return http::json_answer(succeeded());
}

/// Starts a voice-memo data fix as a task of its own and answers at once.
template <class Run>
Response start_fix(Run run, std::string_view started) {
  // The task outlives the request, so `run` has to own everything it uses; the callers capture the
  // shared state by value for this. How the fix ends is not part of the answer.
  task_pool::spawn(std::move(run));
  return http::json_answer(route_answer_records::done(std::string(started)));
}

// The entry is filled by position, so this list has to keep the field order of TranscriptionEntry.
// The memo is taken by value because its strings are moved out.
TranscriptionEntry entry_of(registry::VoiceMemo memo) {
  return {std::move(memo.file_path),
          std::move(memo.captured_at),
          std::move(memo.transcription),
          std::move(memo.audio_status),
          std::move(memo.status),
          std::move(memo.voice_source),
          memo.transcription_accepted,
          memo.transcript_only,
          std::move(memo.source_file),
          memo.duration_secs,
          std::move(memo.transcription_error),
          std::move(memo.title)};
}

}  // namespace

Response list_route(routes::RouteContext& context, const Request&) {
  auto listed =
      with_index(*context.state, [](const RegistryIndex* index) -> Result<TranscriptionListAnswer> {
        TranscriptionListAnswer out;
        // A missing index is not an error here: the caller gets an empty list with a message and
        // can ask again later.
        if (!index) {
          out.message = "Registry index not ready";
          return out;
        }
        // A failed query leaves the lambda through QM_TRY and comes out below as a refusal, so a
        // partly filled list is not sent.
        for (auto& memo : QM_TRY(registry::voice_items(*index)))
          out.entries.push_back(entry_of(std::move(memo)));
        return out;
      });
  if (!listed) return refusal(listed.error());
  // Writes the list with its keys sorted, unlike the other answers in this file, which keep
  // json_answer's default order.
  return http::json_answer(*listed, 200, codec::KeyOrder::Sorted);
}

Response accept_route(routes::RouteContext& context, const Request& request) {
  return review(*context.state, request, transcription_workflow::accept_transcription,
                "transcription-accepted");
}

Response delete_source_audio_route(routes::RouteContext& context, const Request& request) {
  return review(*context.state, request, transcription_workflow::delete_source_audio,
                "transcription-source-deleted");
}

Response delete_route(routes::RouteContext& context, const Request& request) {
  return review(*context.state, request, transcription_workflow::delete_transcription,
                "transcription-deleted");
}

Response abort_route(routes::RouteContext& context, const Request& request) {
  DaemonState& state = *context.state;
  auto body = http::json_body<TranscriptionPathBody>(request);
  if (!body) return Response::from(body.error());
  if (auto refused = outside_vault(body->file_path)) return std::move(*refused);
  // Abort does not go through review because the transcription side has to be woken between the
  // step and the events.
  auto done = with_index(state, [&](const RegistryIndex* index) {
    return transcription_workflow::abort_transcription(fs::path(body->file_path), index);
  });
  if (!done) return refusal(done.error());
  wake_transcription(state);
  announce(state, "transcription-cancelled", body->file_path);
  return http::json_answer(succeeded());
}

Response force_retranscribe_route(routes::RouteContext& context, const Request& request) {
  DaemonState& state = *context.state;
  auto body = http::json_body<ForceRetranscribeBody>(request);
  if (!body) return Response::from(body.error());
  if (auto refused = outside_vault(body->file_path)) return std::move(*refused);
  auto done = with_index(state, [&](const RegistryIndex* index) {
    // The body's language is handed to the workflow together with the note, so the step itself
    // decides how it affects the new run.
    return transcription_workflow::force_retranscribe(fs::path(body->file_path), body->language,
                                                      index);
  });
  if (!done) return refusal(done.error());
  // Queued at once, or else found by the scanner: never both.
  if (queue_for_transcription(state, body->file_path))
    state.scheduler_flag->exchange(true);
  else
    wake_transcription(state);
  announce(state, "transcription-retranscribe-queued", body->file_path);
  return http::json_answer(ForceRetranscribeAnswer{true, true});
}

Response retry_route(routes::RouteContext& context, const Request& request) {
  const std::shared_ptr<DaemonState>& state = context.state;
  auto body = http::json_body<RetryBody>(request);
  if (!body) return Response::from(body.error());
  // A body without a path asks for a bulk run. Its kind is checked before the task is spawned, so
  // a bad kind is refused in the answer and starts nothing.
  if (!body->file_path) {
    auto kind = retry_kind(*body);
    if (!kind) return refusal(kind.error());
    // The shared state is copied into the task, which keeps the registry and the event channel
    // alive after this request has been answered.
    task_pool::spawn([state, kind = *kind] {
      retry::run_bulk_retry(kind, *state->registry, *state->events);
    });
    return http::json_answer(route_answer_records::done("Bulk retry started"));
  }
  const std::string& file_path = *body->file_path;
  if (auto refused = outside_vault(file_path)) return std::move(*refused);
  // The reset yields two things: an error when it could not be done, and otherwise whether there
  // was a failed state to clear.
  auto reset = with_index(*state, [&](const RegistryIndex* index) {
    return retry::retry_asset(fs::path(file_path), index);
  });
  if (!reset) return refusal(reset.error());
  // A note that had not failed gets an explanatory message instead of a refusal; it is not queued
  // and no event is sent.
  if (!*reset) return http::json_answer(RetryAnswer{1, "Asset was not in a failed state", true, 0});
  (void)queue_for_transcription(*state, file_path);
  state->events->emit("asset-retry-reset", {{"file_path", file_path}});
  state->events->emit("registry-updated", nlohmann::json::object());
  return http::json_answer(RetryAnswer{0, std::nullopt, true, 1});
}

Response voice_memo_dedup_route(routes::RouteContext& context, const Request&) {
  return start_fix(
      [state = context.state] {
        (void)voice_memo_dedup::run_voice_memo_dedup(*state->registry, *state->events);
      },
      "Voice memo dedup started");
}

Response voice_memo_title_backfill_route(routes::RouteContext& context, const Request&) {
  return start_fix(
      [state = context.state] {
        // The configuration is read when the task runs, not when the request arrives, and the task
        // ends here without one.
        auto config = config_service::load_config();
        if (!config) return;
        (void)voice_memo_title_backfill::run_voice_memo_title_backfill(
            app_config::registry_dir(*config), *state->events);
      },
      "Voice memo title backfill started");
}

}  // namespace qm::routes_transcriptions
