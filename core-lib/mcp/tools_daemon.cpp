/*
 * Talks to the app's daemon over loopback HTTP and turns its answers into tool results; it also
 * reads the two log files directly, without the daemon. Daemon calls first go through
 * find_vault_daemon_port, which proves that something healthy is listening before the real request
 * is sent. From there they split: send words a transport failure as tool text, while
 * post_to_daemon returns it as an RPC error and leaves the HTTP status to its caller. No port is
 * cached, so each call follows a daemon that has restarted elsewhere.
 */
#include "mcp/tools_daemon.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "models/app_config.hpp"
#include "utils/file_text.hpp"
#include "utils/http_client.hpp"
#include "utils/port_file.hpp"

namespace qm::tools_daemon {
namespace {

// One request to the daemon on 127.0.0.1; the time-out covers the whole
// exchange. A POST always carries a JSON body, empty when none is given.
Result<http_client::Answer> send(std::uint16_t port, std::string_view method, std::string_view path,
                                 const std::optional<std::string>& json_body,
                                 std::chrono::seconds timeout) {
  auto request = http_client::loopback_request(std::string(method), port, path, timeout);
  if (method != "GET") {
    request.body = json_body.value_or("");
    request.content_type = "application/json";
  }
  auto answer = http_client::send(std::move(request));
  // Covers transport failures alone; an answer with an error status is returned as it is for the
  // caller to judge.
  if (!answer)
    return fail("The app is not answering at http://127.0.0.1:{}{}: {}. Is it running?", port, path,
                answer.error().display());
  return answer;
}

// The body as JSON; a body that is not JSON stands for the JSON string of it.
nlohmann::json body_value(const std::string& body) {
  auto value = codec::parse_json_value(body);
  return value ? std::move(*value) : nlohmann::json(body);
}

// Shared path of the local-model tools. A daemon that cannot be found is an internal error; once
// one is found, failures come back as tool text, and a status other than 200 counts as a failure.
ToolOutcome call_local_llm_route(std::string_view method, std::string_view path,
                                 std::optional<std::string> json_body) {
  auto port = find_vault_daemon_port();
  if (!port) return tool_outcome::internal_error(port.error().display());
  // Without this, send would post an empty string labelled as JSON; "{}" gives the route a body
  // that parses.
  if (method != "GET" && !json_body) json_body = "{}";
  auto answer = send(*port, method, path, json_body, std::chrono::seconds(60));
  if (!answer) return tool_outcome::error_text(answer.error().display());
  // Tested before the general status check so that a daemon lacking these routes gets an
  // explanation instead of a bare 404.
  if (answer->status == 404)
    return tool_outcome::error_text(
        "This app's daemon has no /local-llm routes: it is older than the local-model idle unload.");
  if (answer->status != 200)
    return tool_outcome::error_text(
        fmt::format("The app answered {}: {}", answer->status, answer->body));
  return tool_outcome::text(
      codec::write_json_value(body_value(answer->body), codec::JsonStyle::Pretty));
}

}  // namespace

Result<std::uint16_t> find_vault_daemon_port() {
  // The deadline is checked after an attempt, so at least one attempt is made. A probe begun just
  // before the deadline still gets its own 3 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    // The port file is read again in every round, so a daemon that starts or changes port during
    // the wait is found. The file alone proves nothing, since it may outlast its daemon; the
    // health check has to answer 200.
    if (auto port = port_file::read_port(port_file::path())) {
      auto health = http_client::loopback_request("GET", *port, "/health", std::chrono::seconds(3));
      health.options.connect_timeout = std::chrono::seconds(1);
      if (auto r = http_client::send(std::move(health)); r && r->status == 200) return *port;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Keeps a missing port file or a refused connection from turning the wait into a busy loop;
    // failures that return at once allow roughly 25 tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return fail(fmt::format(
      "No {0} daemon answered for this vault within 5 seconds. Either {0} is not open (`open -a \"{0}\"`), or it is busy: try again in a moment. If {0} is running in another macOS account, its daemon serves that account's vault and cannot be used from here.",
      app_config::kProductName));
}

ToolOutcome vault_sync(const McpServer&, VaultSyncParams) {
  auto port = find_vault_daemon_port();
  if (!port) return tool_outcome::internal_error(port.error().display());
  // Waits up to 300 seconds, against 60 for the local-model routes. The missing body is sent as an
  // empty one with a JSON content type.
  auto answer = send(*port, "POST", "/vault-sync/now", std::nullopt, std::chrono::seconds(300));
  if (!answer) return tool_outcome::error_text(answer.error().display());
  if (answer->status != 200)
    return tool_outcome::error_text(
        fmt::format("The app answered {}: {}", answer->status, answer->body));
  nlohmann::json value = body_value(answer->body);
  // Both fields are optional in the answer: `outcome` stays empty unless it is a string, and
  // `state` is printed as null when absent.
  std::string outcome;
  nlohmann::json state = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("outcome"); it != value.end() && it->is_string())
      outcome = it->get<std::string>();
    if (auto it = value.find("vault_sync"); it != value.end()) state = *it;
  }
  // A 200 can still report that nothing was synced, and the wording is what tells. These prefixes
  // must stay in step with the app's texts, or a failed sync would be shown as a success.
  bool not_synced = outcome.starts_with("Not synced") || outcome.starts_with("The app does not");
  ToolResult result{
      {{"text", fmt::format("{}\n\n{}", outcome,
                            codec::write_json_value(state, codec::JsonStyle::Pretty))}},
      not_synced};
  return result;
}

std::expected<DaemonAnswer, RpcError> post_to_daemon(std::string_view path,
                                                     const std::optional<std::string>& json_body,
                                                     std::string_view unreachable_tail) {
  auto port = find_vault_daemon_port();
  if (!port) return std::unexpected(RpcError{kRpcInternalError, port.error().display(), std::nullopt});
  const std::string url = fmt::format("http://127.0.0.1:{}{}", *port, path);
  auto request = http_client::loopback_request("POST", *port, path, std::chrono::seconds(30));
  // Unlike send, a call without a body leaves the request's body and content type untouched.
  if (json_body) {
    request.body = *json_body;
    request.content_type = "application/json";
  }
  auto answer = http_client::send(std::move(request));
  if (!answer)
    return std::unexpected(RpcError{
        kRpcInternalError,
        fmt::format("Daemon not reachable at {}: {}{}", url, answer.error().display(), unreachable_tail),
        std::nullopt});
  // A 404 or 500 is also a successful return here, so callers that care must look at the status
  // themselves.
  return DaemonAnswer{answer->status, std::move(answer->body)};
}

ToolOutcome rescan_photos(const McpServer&) {
  auto answer = post_to_daemon("/photos/rescan", std::nullopt, kIsTheAppRunning);
  if (!answer) return std::move(answer.error());
  // Accepts the whole 2xx range, so a 202 passes and a 404 becomes an internal error that quotes
  // the body.
  if (answer->status < 200 || answer->status >= 300)
    return tool_outcome::internal_error(fmt::format("Daemon returned {} for /photos/rescan: {}",
                                                    http_client::status_text(answer->status), answer->body));
  return tool_outcome::text(fmt::format(
      "{} This says a scan was STARTED, not that anything was found — check with search_ocr in a minute or two. Daemon: {}",
      "Asked the app to look through the Media folder and the photo folders it reads now.",
      unicode::trim_white_space(answer->body)));
}

ToolOutcome open_transcription(const McpServer&, OpenTranscriptionParams p) {
  auto answer = post_to_daemon("/transcriptions/open", codec::write_json_value({{"path", p.path}}), "");
  if (!answer) return std::move(answer.error());
  // The status is not looked at: "ok" says whether the app took the request.
  const nlohmann::json value = codec::parse_json_value(answer->body).value_or(nullptr);
  // A missing "ok" defaults to null, which does not equal true. The value must be the JSON
  // boolean; the string "true" does not count.
  if (value.is_object() && value.value("ok", nlohmann::json()) == true) {
    std::string file;
    // The file name comes from the daemon's echo of the request, not from p.path. Each level is
    // checked before it is used, because front() on an empty array is undefined; if a check fails
    // the name stays empty.
    if (auto request = value.find("request"); request != value.end() && request->is_object())
      if (auto files = request->find("files"); files != request->end() && files->is_array() && !files->empty() &&
                                               files->front().is_string())
        file = files->front().get<std::string>();
    return tool_outcome::text(fmt::format("The app opens its transcription viewer on {}.", file));
  }
  // This default stands when the body is not a JSON object or carries no error string.
  std::string reason = "no answer from the daemon";
  if (value.is_object())
    if (auto error = value.find("error"); error != value.end() && error->is_string()) reason = error->get<std::string>();
  return tool_outcome::error_text(fmt::format("Could not open the transcription: {}", reason));
}

ToolOutcome request_captions(const McpServer&, RequestCaptionsParams p) {
  auto answer = post_to_daemon("/vlm/caption-assets", codec::write_json_value({{"uuids", p.uuids}}), kIsTheAppRunning);
  if (!answer) return std::move(answer.error());
  if (answer->status < 200 || answer->status >= 300)
    return tool_outcome::internal_error(fmt::format("Daemon returned {} for /vlm/caption-assets: {}",
                                                    http_client::status_text(answer->status), answer->body));
  // The daemon's body is passed on unchanged, without parsing or reformatting.
  return tool_outcome::text(std::move(answer->body));
}

ToolOutcome local_llm_status(const McpServer&, LocalLlmStatusParams) {
  return call_local_llm_route("GET", "/local-llm", std::nullopt);
}

ToolOutcome local_llm_unload(const McpServer&, LocalLlmUnloadParams p) {
  // Zero minutes means release and goes to a different route, where `reason` is not sent. A
  // missing value is not zero: it goes to unload with a null.
  if (p.hold_minutes && *p.hold_minutes == 0)
    return call_local_llm_route("POST", "/local-llm/release", std::nullopt);
  // Both keys are present in the body whatever was given. A hold of 30 without a reason sends
  // {"hold_minutes":30,"reason":null}.
  nlohmann::json body = {{"hold_minutes", nullptr}, {"reason", nullptr}};
  if (p.hold_minutes) body["hold_minutes"] = *p.hold_minutes;
  if (p.reason) body["reason"] = *p.reason;
  return call_local_llm_route("POST", "/local-llm/unload", codec::write_json_value(body));
}

std::string log_section(std::string_view label, std::uint32_t lines,
                        const std::filesystem::path& path) {
  auto read = file_text::read_all(path);
  std::error_code ec;
  if (!read) {
    // The existence check runs after a failed read, to tell an absent file from one that is there
    // but unreadable.
    if (!std::filesystem::exists(path, ec))
      return fmt::format("## {}\nPath: {}\n\n(no file at this path — not the same as an empty log)",
                         label, path.string());
    return fmt::format("## {}\nPath: {}\n\n(could not read it: {})", label, path.string(),
                       read.error().message());
  }
  const std::string& bytes = *read;
  std::string_view view = bytes;
  // Drops a UTF-8 byte order mark, which would otherwise show up in the first line.
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  // `all` keeps views into this string, so it must stay alive and unchanged until the tail is
  // built.
  std::string text = unicode::to_utf8_lossy(view);
  std::vector<std::string_view> all;
  std::string_view rest = text;
  // A final newline ends the last line and does not start another: "a\nb\n" gives 2 lines, while
  // "a\n\nb" gives 3 with an empty one in the middle.
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    all.push_back(line);
    // Must come before the next step: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Capping at the number of lines keeps the start index below from wrapping. Asking for 2 of 5
  // starts at index 3; asking for 100 of 3 starts at 0.
  std::size_t kept = std::min<std::size_t>(lines, all.size());
  std::string tail;
  for (std::size_t i = all.size() - kept; i < all.size(); ++i) {
    // The index test matters when the first kept line is empty: `tail` is still empty then, but
    // the second line needs its newline.
    if (!tail.empty() || i != all.size() - kept) tail += '\n';
    tail += all[i];
  }
  return fmt::format("## {} (last {} of {} lines)\nPath: {}\n\n{}", label, kept, all.size(),
                     path.string(), tail);
}

ToolOutcome read_app_logs(const McpServer& server, ReadAppLogsParams p) {
  std::uint32_t lines = p.lines.value_or(100);
  // daemon.log is looked for beside the app log, or in the working directory when the log path is
  // a bare file name.
  auto daemon_log = server.log_path.has_parent_path() ? server.log_path.parent_path() / "daemon.log"
                                                      : std::filesystem::path("daemon.log");
  std::string text = log_section("App log", lines, server.log_path) + "\n\n" +
                     log_section("Daemon log", lines, daemon_log);
  std::error_code ec1, ec2;
  // The result is flagged as an error when both files are absent. If just one is missing, its
  // section says so and the call still succeeds.
  bool neither =
      !std::filesystem::exists(server.log_path, ec1) && !std::filesystem::exists(daemon_log, ec2);
  return ToolResult{{{"text", std::move(text)}}, neither};
}

}  // namespace qm::tools_daemon
