/*
 * Finds or starts a daemon on the loopback address and talks HTTP to it. Connecting settles the
 * port once, trying a discovered daemon, the default port, the app and last a daemon of its own;
 * imports and progress streams then go to that base address. The Voice Memos rescan stands apart:
 * it searches in the same order but spawns no daemon, and reports through its outcome instead of
 * an error. Redirects are not followed, so an answer outside 200 to 299 counts as a failure, save
 * for the rescan's 404.
 */
#include "daemon/daemon_client.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "daemon/daemon_discovery.hpp"
#include "records/transcription_records.hpp"
#include "utils/config_service.hpp"

namespace qm::daemon_client {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("daemon_client");
  return l;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

/// A text member of a JSON object, when it is one.
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

DaemonClient::DaemonClient(std::uint16_t port, bool started_daemon)
    : base_url_(fmt::format("http://127.0.0.1:{}", port)), started_daemon_(started_daemon) {}

Result<DaemonClient> DaemonClient::connect(std::optional<std::uint64_t> idle_shutdown_secs,
                                           std::ostream& err) {
  std::optional<DaemonClient> client;
  if (auto running = daemon_discovery::find_running_daemon()) {
    client.emplace(running->first, false);
  } else if (daemon_discovery::probe_daemon(daemon_discovery::kDefaultDaemonPort)) {
    client.emplace(daemon_discovery::kDefaultDaemonPort, false);
  } else if (daemon_discovery::app_daemon_available()) {
    // Failing to open the app is not the end: it is logged, the client stays empty, and the spawn
    // below takes over.
    if (auto port = daemon_discovery::start_app_daemon()) {
      client.emplace(*port, false);
      client->opened_app_ = true;
    } else {
      logger()->warn("Opening the app did not bring a daemon up ({}); starting a temporary one",
                     port.error().message());
    }
  }
  // The idle limit reaches just a daemon spawned here; one found running or brought up by the app
  // is not given it.
  if (!client) {
    auto port = daemon_discovery::spawn_daemon(idle_shutdown_secs);
    if (!port)
      return fail(std::move(port.error())
                      .context("Failed to spawn daemon")
                      .context("Failed to reach or start the daemon"));
    client.emplace(*port, true);
  }
  if (client->opened_app_)
    err << fmt::format("{} was not running; opened it in the background ({}).\n",
                       app_config::kProductName, client->base_url_);
  else if (client->started_daemon_)
    err << fmt::format("Started a background daemon ({}).\n", client->base_url_);
  else
    err << fmt::format("Using the running daemon ({}).\n", client->base_url_);
  // Flushed so that the line is seen before the caller's longer requests begin.
  err.flush();
  return std::move(*client);
}

Result<ImportAnswer> DaemonClient::import_file(const std::string& path,
                                               const std::optional<std::string>& language) const {
  http_client::Request request;
  request.method = "POST";
  request.url = base_url_ + "/transcriptions/import-file";
  request.body = codec::to_json(transcription_records::ImportFileBody{path, language});
  request.content_type = "application/json";
  request.options.connect_timeout = kConnectLimit;
  request.options.total_timeout = kImportLimit;
  request.options.max_redirects = 0;
  auto answer = QM_TRY_CTX(http_client::send(std::move(request)),
                           "Failed to POST /transcriptions/import-file");
  // Parsed before the status check because the error text of a refused import is a member of the
  // body. A body that is not JSON therefore fails as a parse error whatever the status.
  auto body =
      QM_TRY_CTX(codec::parse_json_value(answer.body), "Failed to parse import-file response");
  if (!is_success(answer.status))
    return fail("import-file failed ({}): {}", http_client::status_text(answer.status),
                text_member(body, "error").value_or("unknown error"));
  // A member left out reads as empty text; one of another type is refused.
  ImportAnswer imported;
  for (auto [key, slot] : {std::pair{"file_path", &imported.file_path},
                           std::pair{"status", &imported.status}}) {
    // A body that is no object, such as [], leaves both fields empty; {"status": null} has the key
    // with a value that is no string and fails below.
    if (!body.is_object() || !body.contains(key)) continue;
    auto text = text_member(body, key);
    if (!text)
      return fail(Error(fmt::format("invalid type for `{}`, expected a string", key))
                      .context("Failed to parse import-file response"));
    *slot = std::move(*text);
  }
  return imported;
}

Result<http_client::BodyStream> DaemonClient::open_progress_stream() const {
  http_client::Request request;
  request.url = base_url_ + "/progress";
  request.headers.push_back("Accept: text/event-stream");
  // No total limit is set, since the stream has to stay open for as long as progress is followed;
  // just the connecting is bounded.
  request.options.connect_timeout = kConnectLimit;
  request.options.max_redirects = 0;
  auto stream = QM_TRY_CTX(http_client::BodyStream::open(std::move(request)),
                           "Failed to open /progress SSE stream");
  if (!is_success(stream.status()))
    return fail("/progress returned HTTP {}", http_client::status_text(stream.status()));
  return stream;
}

// At most one of the two texts is filled: unavailable when no daemon could be reached, problem
// when the request or its answer was not as wanted. Neither text and no completion means there is
// nothing to report.
VoiceMemosRescanOutcome request_voice_memos_rescan() {
  VoiceMemosRescanOutcome outcome;
  std::optional<std::uint16_t> port;
  if (auto running = daemon_discovery::find_running_daemon()) {
    port = running->first;
  } else if (daemon_discovery::probe_daemon(daemon_discovery::kDefaultDaemonPort)) {
    port = daemon_discovery::kDefaultDaemonPort;
  } else if (std::getenv("QM_CONFIG_DIR") == nullptr && daemon_discovery::find_app_bundle()) {
    auto started = daemon_discovery::start_app_daemon();
    if (!started) {
      outcome.unavailable = started.error().message();
      return outcome;
    }
    port = *started;
    outcome.opened_app = true;
  } else {
    // This branch has two causes, told apart by asking for QM_CONFIG_DIR again: unset means no app
    // bundle was found, set means the app was not even looked for.
    outcome.unavailable =
        std::getenv("QM_CONFIG_DIR") == nullptr
            ? "the app is not installed in /Applications or ~/Applications"
            : "this vault is not the app's primary vault, so opening the app would not start it";
    return outcome;
  }

  http_client::Request request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}/voice-memos/rescan", *port);
  request.options.connect_timeout = kRescanLimit;
  request.options.total_timeout = kRescanLimit;
  request.options.max_redirects = 0;
  auto answer = http_client::send(std::move(request));
  if (!answer) {
    outcome.problem = fmt::format("the Voice Memos rescan failed ({})", answer.error().display());
    return outcome;
  }
  if (!is_success(answer->status)) {
    // A daemon older than the route answers 404: nothing to report.
    if (answer->status != 404)
      outcome.problem = fmt::format("the Voice Memos rescan answered HTTP {}",
                                    http_client::status_text(answer->status));
    return outcome;
  }
  auto body = codec::parse_json_value(answer->body);
  // An unreadable body, or one that is no object, is read as {}, which ends at the last problem
  // text, as {"ran": true} does.
  nlohmann::json value = body && body->is_object() ? std::move(*body) : nlohmann::json::object();
  auto ran = value.find("ran");
  // {"ran": false} ends here with neither completion nor problem; a missing ran, or one that is no
  // boolean, goes on to the next check.
  if (ran != value.end() && ran->is_boolean() && !ran->get<bool>()) return outcome;
  auto completed = value.find("completed");
  if (completed != value.end() && completed->is_boolean() && completed->get<bool>())
    outcome.completed = true;
  else
    outcome.problem = "a Voice Memos scan was started but had not finished after 30 s";
  return outcome;
}

}  // namespace qm::daemon_client
