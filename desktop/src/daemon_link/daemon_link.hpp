#pragma once
// The application's client of its vault's daemon. Every request looks the
// port up afresh in the vault's port file (so a daemon restarted on another
// port is found by the next request), sends one request to 127.0.0.1 and
// answers the body as text, or a failure text for a missing port file, a
// transport fault or a status of 400 or more. It never looks at "ok": the
// calling command decides what the body means.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

#include <nlohmann/json.hpp>

namespace qm::daemon_link {

/// The body of the answer, or the failure's text.
using Reply = Result<std::string>;

inline constexpr std::chrono::seconds kGetLimit{5};
/// Answers larger than this are refused.
inline constexpr std::size_t kMaxBody = 10 * 1024 * 1024;

/// How long a POST to `path` may take: 120 s for the two long routes
/// (compared on the whole path, query included), else 30 s.
std::chrono::seconds post_limit(std::string_view path);

Reply http_get_local(std::uint16_t port, std::string_view path,
                     std::chrono::milliseconds limit = kGetLimit);
/// `headers` are extra header lines ("Name: value"); a null body sends none.
Reply http_post_local(std::uint16_t port, std::string_view path, const nlohmann::json& body,
                      std::chrono::milliseconds limit, std::vector<std::string> headers = {});

/// GET to the vault's daemon; "no daemon port file" without a port.
Reply daemon_get(const std::filesystem::path& vault, std::string_view path);
/// POST of `body` as compact JSON to the vault's daemon. A path that is empty
/// or lacks its leading slash is refused before anything is sent.
Reply daemon_post(const std::filesystem::path& vault, std::string_view path,
                  const nlohmann::json& body, std::vector<std::string> headers = {});

/// POST of raw bytes (with their content type) to the vault's daemon at
/// `path` with the query pairs form-encoded.
Reply daemon_post_bytes(const std::filesystem::path& vault, std::string_view path,
                        const std::vector<std::pair<std::string, std::string>>& query, std::string bytes,
                        std::string_view content_type, std::chrono::milliseconds limit);

/// The pairs as a form-encoded query ("a=1&b=x+y"), letters, digits and
/// "-._~" kept, spaces as "+", other bytes as "%XX".
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

/// A text as one segment of a path: letters, digits and "-._~" kept, every
/// other byte as "%XX", so that no "/", "?" or ".." of it reaches the route.
std::string path_segment(std::string_view text);

/// The reply read as JSON (keys in the daemon's order); the client's failure,
/// or the JSON reader's text for a body that is not JSON.
Result<nlohmann::ordered_json> read_answer(const Reply& reply);
/// Whether the answer is an object whose "ok" is the boolean true.
bool answered_ok(const nlohmann::ordered_json& answer);
/// The answer's "error" when it is a text, else `fallback` (also for an
/// answer that is not an object).
std::string error_or(const nlohmann::ordered_json& answer, std::string_view fallback);

/// PUT of `body` as compact JSON to the vault's daemon (same port file,
/// limits and failures as a POST).
Reply daemon_put(const std::filesystem::path& vault, std::string_view path, const nlohmann::json& body);
/// GET to the vault's daemon whose answer is kept byte for byte (pictures).
Reply daemon_get_bytes(const std::filesystem::path& vault, std::string_view path);

/// A daemon answer under the refusal rule: the client's or the JSON reader's
/// failure, or an object whose "ok" is false, is a refusal (its "error", else
/// "the daemon refused"); any other answer is used as it is.
Result<nlohmann::ordered_json> unless_refused(const Reply& reply);
/// The strict reading of a plain answer: success only for an object whose
/// "ok" is the boolean true; else the client's or the JSON reader's failure,
/// or the answer's "error" when it is a text, else `fallback`.
Status require_ok(const Reply& reply, std::string_view fallback);
/// Whether a failure of the client is the daemon's 404 (it knows no such thing).
bool answered_not_found(const Error& failure);

}  // namespace qm::daemon_link
