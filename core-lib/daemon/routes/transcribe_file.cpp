/*
 * Turns one local file into text, either as a single answer or as a stream of events. Both routes
 * check the path, pick the engine for the configured model and call the same transcription
 * function. The plain route defers its reply and does the work on the blocking pool. The streaming
 * route starts two threads that share one EventStream: one transcribes and sends messages, the
 * other fills quiet times with pings. Ending the stream also releases the ping thread, so each way
 * out of the transcription has to call finish().
 */
#include "daemon/routes/transcribe_file.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/transcription_tasks.hpp"
#include "integrations/speech_engine_transcribe.hpp"
#include "records/transcription_records.hpp"
#include "services/importers/audio_import.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/thread_set.hpp"

namespace qm::routes_transcribe_file {
namespace fs = std::filesystem;
using http::Request;
using http::Response;
using transcription_records::TranscribeFileBody;

namespace {

Response answer(const nlohmann::json& value, int status = 200) {
  return Response::json(codec::write_json_value(value), status);
}

// JSON has no NaN or infinity, so such values are sent as null, like missing ones.
nlohmann::json number_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

/// The file to transcribe; a missing file's error has the cause "no such
/// file", which the answer tells apart (404 against 400).
Result<fs::path> source_file(const std::string& path) {
  std::error_code ec;
  // Resolving links first means that the checks below judge the real file and not the link's own
  // location. It also fails for a path that does not exist.
  auto resolved = fs::canonical(fs::path(path), ec);
  if (ec || !fs::is_regular_file(resolved, ec))
    return fail(Error("file not found", std::make_error_code(std::errc::no_such_file_or_directory)));
  // Only the message is passed on, so this refusal does not carry the "no such file" cause and is
  // answered with 400.
  if (auto refused = audio_import::check_importable(resolved); !refused) return fail(refused.error().message());
  return resolved;
}

// This relies on source_file setting that cause for missing files and for paths that are not
// regular files, such as a folder.
int source_status(const Error& error) {
  return error.cause() == std::make_error_code(std::errc::no_such_file_or_directory) ? 404 : 400;
}

std::shared_ptr<speech_engine::Engine> engine_for(DaemonState& state) {
  auto config = config_service::load_config();
  // An unreadable configuration does not stop the transcription; the default settings then choose
  // the model.
  const AppConfig settings = config ? *config : app_config::default_app_config();
  return transcription_tasks::configured_engine(state)->for_model(settings.whisper_model);
}

speech_engine_transcribe::TranscribeOptions options_for(const TranscribeFileBody& body) {
  speech_engine_transcribe::TranscribeOptions options;
  options.language = body.language;
  return options;
}

// The empty line at the end is what completes a server-sent event. The data has to stay on one
// line, since a line break inside it would start a new field.
std::string sse(std::string_view event, const nlohmann::json& data) {
  return fmt::format("event: {}\ndata: {}\n\n", event, codec::write_json_value(data));
}

/// One streamed transcription's connection: messages go out as events, and
/// a keep-alive comment when none went out for a while.
class EventStream {
 public:
  explicit EventStream(std::shared_ptr<http::StreamSink> sink) : sink_(std::move(sink)) {}

  // The lock keeps messages and pings from different threads apart and guards the time of the last
  // one. The result of the push is dropped on purpose, so a client that has left does not stop the
  // transcription.
  void send(const nlohmann::json& message) {
    std::lock_guard lock(mutex_);
    // The event is named after the message's own "type"; a message without a text there goes out
    // as "progress".
    std::string type = message.contains("type") && message["type"].is_string()
                           ? message["type"].get<std::string>()
                           : "progress";
    (void)sink_->push(sse(type, message));
    last_sent_ = std::chrono::steady_clock::now();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock that the ping thread's wait uses, so that thread either sees
    // it before waiting or is woken by the notification.
    ended_ = true;
    sink_->finish();
    changed_.notify_all();
  }
  /// Sends pings until the stream ends or the client leaves.
  void ping_until_ended(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!ended_ && sink_->is_open()) {
      auto due = last_sent_ + kPingInterval;
      // The wait releases the lock, so messages can go out meanwhile. It returns true only when
      // the stream has ended; a stop request or the due time gives false and is sorted out below.
      if (changed_.wait_until(lock, stop, due, [&] { return ended_; })) return;
      if (stop.stop_requested()) return;
      // The time is checked again because a message may have gone out during the wait. With a last
      // message at 0 s the wait ends at 15 s; if another went out at 10 s, no ping is sent and the
      // next is due at 25 s.
      if (std::chrono::steady_clock::now() >= last_sent_ + kPingInterval) {
        (void)sink_->push(": ping\n\n");
        last_sent_ = std::chrono::steady_clock::now();
      }
    }
  }

 private:
  std::shared_ptr<http::StreamSink> sink_;
  std::mutex mutex_;
  // The "any" variant is needed because the plain condition variable cannot wait with a stop
  // token.
  std::condition_variable_any changed_;
  // Starting from the construction time puts the first ping 15 s after the stream opened if
  // nothing is sent before.
  std::chrono::steady_clock::time_point last_sent_ = std::chrono::steady_clock::now();
  bool ended_ = false;
};

void run_streamed(std::shared_ptr<DaemonState> state, TranscribeFileBody body,
                  std::shared_ptr<EventStream> stream, std::stop_token stop) {
  auto source = source_file(body.path);
  if (!source) {
    stream->send({{"type", "error"}, {"error", source.error().message()}});
    stream->finish();
    return;
  }
  auto engine = engine_for(*state);
  stream->send({{"type", "queued"}});
  const auto duration = ffmpeg::probe_duration(*source);
  auto options = options_for(body);
  // The daemon's shutdown ends the transcription.
  options.abort = std::make_shared<std::atomic<bool>>(false);
  // If the stop was already requested, the callback runs at once, so a shutdown during the steps
  // above is not missed. It holds its own reference to the flag.
  std::stop_callback on_stop(stop, [abort = options.abort] { abort->store(true); });
  double held = 0;
  // The callback refers to locals of this function, so it must not be called after transcribe_file
  // has returned. `held` lives outside it to carry the highest position from one update to the
  // next.
  options.on_update = [&](const speech_engine_transcribe::TranscriptionUpdate& u) {
    stream->send(progress_message(held, duration, u.transcribed_secs, u.progress, u.partial_text,
                                  u.segment_count));
  };
  auto transcript = speech_engine_transcribe::transcribe_file(*engine, *source, options);
  if (!transcript)
    stream->send({{"type", "error"},
                  {"error", speech_engine_transcribe::describe_outcome(transcript.error())}});
  else
    stream->send(
        {{"type", "done"}, {"text", std::string(unicode::trim_white_space(transcript->text))}});
  stream->finish();
}

}  // namespace

nlohmann::json progress_message(double& held, std::optional<double> duration,
                                std::optional<double> transcribed_secs, float fraction,
                                const std::string& text, std::uint64_t segments) {
  // A missing, NaN or lower position leaves `held` alone: after 60 s, an update saying 45 s still
  // reports 60.
  if (transcribed_secs && !std::isnan(*transcribed_secs) && *transcribed_secs >= held)
    held = *transcribed_secs;
  // With 60 s of 120 s done this gives 0.5, and 130 s of 120 s is cut to 1. Without a positive
  // duration the engine's own fraction is used.
  double computed = duration && *duration > 0 ? std::clamp(held / *duration, 0.0, 1.0)
                                               : static_cast<double>(fraction);
  // The larger of the two wins, so 0.5 by time and 0.75 from the engine gives 0.75. The order of
  // the arguments matters: a NaN fraction compares false and leaves the computed value standing.
  double progress = std::isnan(computed) ? static_cast<double>(fraction)
                                         : std::max(computed, static_cast<double>(fraction));
  return {{"type", "progress"},
          {"progress", number_or_null(progress)},
          {"transcribed_secs", number_or_null(held)},
          {"duration_secs", number_or_null(duration)},
          {"text", text},
          {"completed_segments", segments}};
}

Response transcribe_file_route(routes::RouteContext& context, const Request& request) {
  auto body = http::json_body<TranscribeFileBody>(request);
  if (!body) return Response::from(body.error());
  // The state and the body are copied into the closure because the work goes on after this handler
  // has returned.
  return Response::deferred([state = context.state, body = *body](http::Answer reply) {
    blocking::run_then(
        [state, body]() -> Response {
          auto source = source_file(body.path);
          if (!source)
            return answer({{"ok", false}, {"error", source.error().message()}}, source_status(source.error()));
          auto transcript =
              speech_engine_transcribe::transcribe_file(*engine_for(*state), *source, options_for(body));
          if (!transcript)
            return answer({{"ok", false},
                           {"error", speech_engine_transcribe::describe_outcome(transcript.error())}},
                          500);
          return answer({{"ok", true}, {"text", std::string(unicode::trim_white_space(transcript->text))}});
        },
        [reply](Result<Response> response) {
          // This failure is one of the task itself; a failed transcription has already been turned
          // into a response above.
          if (!response)
            reply(answer({{"ok", false}, {"error", response.error().display()}}, 500));
          else
            reply(std::move(*response));
        });
  });
}

Response transcribe_file_stream_route(routes::RouteContext& context, const Request& request) {
  auto body = http::json_body<TranscribeFileBody>(request);
  if (!body) return Response::from(body.error());
  Response r;
  r.content_type = "text/event-stream";
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.stream = [state = context.state, body = *body](std::shared_ptr<http::StreamSink> sink) {
    // Both threads hold a reference, so the stream lives until the later of them is done.
    auto stream = std::make_shared<EventStream>(std::move(sink));
    // The transcription runs to its end whether or not the client stays.
    thread_set::daemon_threads().start("transcribe-file", [state, body, stream](std::stop_token stop) {
      run_streamed(state, body, stream, stop);
    });
    // Pings need their own thread because the transcription call occupies the other one until it
    // returns.
    thread_set::daemon_threads().start("transcribe-ping", [stream](std::stop_token stop) {
      stream->ping_until_ended(stop);
    });
  };
  return r;
}

}  // namespace qm::routes_transcribe_file
