/*
 * Turns each call into one HTTP exchange with the local daemon, and each answer into JSON or a
 * failure text. The senders find the port, build a request and end in exchange, the one place
 * where status, size and text encoding are judged. The readers take the resulting Reply:
 * read_answer parses it, and unless_refused and require_ok add a lenient and a strict reading of
 * "ok". Nothing is remembered between calls.
 */
#include "daemon_link/daemon_link.hpp"

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/ordered_json.hpp"
#include "utils/http_client.hpp"

namespace qm::daemon_link {
namespace {

constexpr std::string_view kNoPort = "no daemon port file";

Reply exchange(http_client::Request request, bool keep_bytes = false) {
  // Copied because the request is moved into send, while the failure texts below still need both.
  const std::string url = request.url;
  const std::string method = request.method;
  auto answer = http_client::send(std::move(request));
  if (!answer) return fail(fmt::format("{} {}: {}", method, url, answer.error().display()));
  // answered_not_found searches for the word "answered" and the status in this text, so the
  // wording here and the search there must change together.
  if (answer->status >= 400)
    return fail(
        fmt::format("{} {} answered {}", method, url, http_client::status_text(answer->status)));
  // Counts the bytes as received, before the conversion to UTF-8. A body of exactly kMaxBody bytes
  // is accepted.
  if (answer->body.size() > kMaxBody)
    return fail(fmt::format("{} {}: the answer is larger than {} bytes", method, url, kMaxBody));
  // Pictures leave here, since the lossy conversion below would alter bytes that are not valid
  // UTF-8.
  if (keep_bytes) return std::move(answer->body);
  return unicode::to_utf8_lossy(answer->body);
}

// The path follows the port directly in the URL: with port 8080, the path "1/status" would read as
// port 80801. An empty path is refused as well.
Status checked_path(std::string_view path) {
  if (path.starts_with('/')) return {};
  return fail(fmt::format("daemon path {} has no leading slash; it would splice into the port",
                          debug_text::quoted(path)));
}

}  // namespace

std::chrono::seconds post_limit(std::string_view path) {
  if (path == "/skill-seeds/shape" || path == "/dreamer/sessions/start") return std::chrono::seconds(120);
  return std::chrono::seconds(30);
}

// Takes the port from the caller and reads no port file, which lets daemon_start probe a port it
// has looked up itself.
Reply http_get_local(std::uint16_t port, std::string_view path, std::chrono::milliseconds limit) {
  auto request = http_client::loopback_request("GET", port, path, limit);
  return exchange(std::move(request));
}

Reply http_post_local(std::uint16_t port, std::string_view path, const nlohmann::json& body,
                      std::chrono::milliseconds limit, std::vector<std::string> headers) {
  auto request = http_client::loopback_request("POST", port, path, limit);
  request.headers = std::move(headers);
  // null means no body and no content type. An empty object is not null and is sent as JSON.
  if (body.is_null()) {
    request.body = std::string();
  } else {
    request.body = codec::write_json_value(body);
    request.content_type = "application/json";
  }
  return exchange(std::move(request));
}

Reply daemon_get(const std::filesystem::path& vault, std::string_view path) {
  auto port = app_folders::daemon_port(vault);
  if (!port) return fail(std::string(kNoPort));
  return http_get_local(*port, path);
}

Reply daemon_post(const std::filesystem::path& vault, std::string_view path,
                  const nlohmann::json& body, std::vector<std::string> headers) {
  // Checked before the port lookup, so a wrong path is reported even when no daemon is running.
  QM_TRY(checked_path(path));
  auto port = app_folders::daemon_port(vault);
  if (!port) return fail(std::string(kNoPort));
  return http_post_local(*port, path, body, post_limit(path), std::move(headers));
}

namespace {

std::string percent_encoded(std::string_view text, bool space_as_plus) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up format as two hex digits and not as a negative number:
  // "é" in UTF-8 becomes "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out += static_cast<char>(c);
    else if (c == ' ' && space_as_plus)
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

std::string path_segment(std::string_view text) {
  // A space becomes "%20" here, because "+" stands for a space only in a form query and is a plain
  // plus sign in a path. "a/b c" gives "a%2Fb%20c".
  std::string out = percent_encoded(text, false);
  // "." and ".." stay path steps even when every byte is plain.
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

// Keys and values are encoded before they are joined, so a bare "&" or "=" in the result is a
// separator. The pair "a b" and "1&2" gives "a+b=1%262".
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto encode = [](std::string_view text) { return percent_encoded(text, true); };
  std::string query;
  for (const auto& [key, value] : pairs) {
    // Even a pair of two empty texts adds "=", so an empty query really means that no pair has
    // been written yet.
    if (!query.empty()) query += '&';
    query += encode(key) + "=" + encode(value);
  }
  return query;
}

Reply daemon_post_bytes(const std::filesystem::path& vault, std::string_view path,
                        const std::vector<std::pair<std::string, std::string>>& query, std::string bytes,
                        std::string_view content_type, std::chrono::milliseconds limit) {
  auto port = app_folders::daemon_port(vault);
  if (!port) return fail(std::string(kNoPort));
  std::string target(path);
  // The "?" is added only when there are pairs, so a path passed together with pairs should not
  // carry a query of its own.
  if (!query.empty()) target += "?" + form_query(query);
  auto request = http_client::loopback_request("POST", *port, target, limit);
  request.body = std::move(bytes);
  request.content_type = std::string(content_type);
  return exchange(std::move(request));
}

Result<nlohmann::ordered_json> read_answer(const Reply& reply) {
  if (!reply) return fail(reply.error());
  auto value = codec::parse_ordered_json(*reply);
  if (!value) return fail(value.error().display());
  return std::move(*value);
}

// A missing "ok", the number 1 or the text "true" all count as not ok.
bool answered_ok(const nlohmann::ordered_json& answer) {
  if (!answer.is_object()) return false;
  auto ok = answer.find("ok");
  return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

std::string error_or(const nlohmann::ordered_json& answer, std::string_view fallback) {
  if (answer.is_object())
    if (auto error = answer.find("error"); error != answer.end() && error->is_string()) return error->get<std::string>();
  return std::string(fallback);
}

Reply daemon_put(const std::filesystem::path& vault, std::string_view path, const nlohmann::json& body) {
  QM_TRY(checked_path(path));
  auto port = app_folders::daemon_port(vault);
  if (!port) return fail(std::string(kNoPort));
  auto request = http_client::loopback_request("PUT", *port, path, post_limit(path));
  // Unlike in http_post_local, a null body gets no special case and goes through the JSON writer.
  request.body = codec::write_json_value(body);
  request.content_type = "application/json";
  return exchange(std::move(request));
}

Reply daemon_get_bytes(const std::filesystem::path& vault, std::string_view path) {
  QM_TRY(checked_path(path));
  auto port = app_folders::daemon_port(vault);
  if (!port) return fail(std::string(kNoPort));
  return exchange(http_client::loopback_request("GET", *port, path, kGetLimit), true);
}

// Only the boolean false refuses. An answer such as {"months": []} passes here, but fails
// require_ok because it has no "ok".
Result<nlohmann::ordered_json> unless_refused(const Reply& reply) {
  auto answer = read_answer(reply);
  if (!answer) return answer;
  if (answer->is_object()) {
    auto ok = answer->find("ok");
    if (ok != answer->end() && ok->is_boolean() && !ok->get<bool>())
      return fail(error_or(*answer, "the daemon refused"));
  }
  return answer;
}

Status require_ok(const Reply& reply, std::string_view fallback) {
  auto answer = QM_TRY(read_answer(reply));
  if (answered_ok(answer)) return {};
  return fail(error_or(answer, fallback));
}

// Relies on the failure text written by exchange. If that changed, qm_life_year would report an
// unknown year as an error instead of answering null.
bool answered_not_found(const Error& failure) {
  return failure.display().find(" answered 404") != std::string::npos;
}

}  // namespace qm::daemon_link
