#pragma once
// The daemon's view of an HTTP exchange, free of the HTTP library: what a
// route handler reads (method, path captures, query, headers, body) and what
// it answers (status, headers, a whole body or a stream of chunks).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/http_body.hpp"

namespace qm::http {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Patch, Options, Other };

std::string_view method_name(Method m);
Method parse_method(std::string_view text);

/// Every route reads at most this many body bytes unless its row says more.
using http_body::kDefaultBodyLimit;

/// A request refused before its handler ran: a status and a plain-text body.
using http_body::Refusal;

/// Reads the request body, at most `limit` bytes. Refusal 413 with
/// "Failed to buffer the request body: length limit exceeded" when longer.
using BodyReader = std::function<std::expected<std::string, Refusal>(std::size_t limit)>;

struct Capture {
  std::string_view name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string_view path;   // decoded, without the query
  std::string_view query;  // raw query text without "?", empty when none
  std::vector<Capture> captures;
  /// Header lookup by case-insensitive name; none when absent.
  std::function<std::optional<std::string_view>(std::string_view)> header;
  /// The route's body limit, set by the router.
  std::size_t body_limit = kDefaultBodyLimit;
  BodyReader read_body_upto;

  /// The value of a path capture ("" when the route has none of that name).
  std::string_view capture(std::string_view name) const;
  /// The body under the route's own limit.
  std::expected<std::string, Refusal> body() const;
};

/// Reads the body as the route's record, refusing with the codec's statuses
/// and texts (415 content type, 413 size, 400 syntax, 422 shape) before the
/// handler's own work begins.
template <class T>
std::expected<T, Refusal> json_body(const Request& request) {
  auto content_type = request.header ? request.header("Content-Type") : std::nullopt;
  if (auto refused = http_body::check_json_request(content_type, 0, request.body_limit))
    return std::unexpected(*refused);
  auto body = request.body();
  if (!body) return std::unexpected(body.error());
  return http_body::read_json_body<T>(content_type, *body, request.body_limit);
}

/// Reads the query string as the route's query record (400 when it does not fit).
template <class T>
std::expected<T, Refusal> query_params(const Request& request) {
  return http_body::read_query<T>(request.query);
}

/// Writes chunks of a streamed body; write answers false once the client is gone.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual bool write(std::string_view chunk) = 0;
};

/// Produces a streamed body: called until it answers false (the stream ends).
/// Each call returns within a fraction of a second so that a stopping server
/// is not held up; `stop` is requested when the server stops.
using StreamStep = std::function<bool(ChunkSink& sink, std::stop_token stop)>;

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;  // empty: no body type
  std::string body;
  StreamStep stream;  // set: the body streams (chunked) instead of `body`

  static Response json(std::string text, int status = 200);
  static Response text(std::string text, int status);
  static Response empty(int status);
  static Response from(const Refusal& r) { return text(r.text, r.status); }
};

}  // namespace qm::http
