#pragma once
// The daemon's view of an HTTP exchange, free of the HTTP library: what a
// route handler reads (method, path captures, query, headers, body) and what
// it answers (status, headers, a whole body, a file, a stream of chunks, or
// an answer that comes later from other work).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "http/body.hpp"
#include "http/spooled_body.hpp"

namespace qm::http {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Patch, Options, Other };

std::string_view method_name(Method m);
Method parse_method(std::string_view text);

/// Percent-decodes a path or one segment of it; a "%" not followed by two
/// hex digits stays as it is.
std::string decode_percent(std::string_view text);

/// Reads the request body, at most `limit` bytes. Refusal 413 with
/// "Failed to buffer the request body: length limit exceeded" when longer.
using BodyReader = std::function<std::expected<std::string, Refusal>(std::size_t limit)>;

struct Capture {
  std::string_view name;
  std::string value;
};

struct Request {
  Method method = Method::Get;
  std::string_view path;  // decoded, without the query
  /// The request target as the client sent it (not decoded, query included);
  /// empty for a request made inside the program.
  std::string_view target;
  std::string_view query;  // raw query text without "?", empty when none
  std::vector<Capture> captures;
  /// Header lookup by case-insensitive name; none when absent.
  std::function<std::optional<std::string_view>(std::string_view)> header;
  /// The route's body limit, set by the router.
  std::size_t body_limit = kDefaultBodyLimit;
  BodyReader read_body_upto;
  /// The body as a file, for a route that streams its body (see
  /// spooled_body.hpp); none when the request had no body.
  std::shared_ptr<SpooledBody> spooled;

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
  if (auto refused = http::check_json_request(content_type, 0, request.body_limit))
    return std::unexpected(*refused);
  auto body = request.body();
  if (!body) return std::unexpected(body.error());
  return http::read_json_body<T>(content_type, *body, request.body_limit);
}

/// Reads the query string as the route's query record (400 when it does not fit).
template <class T>
std::expected<T, Refusal> query_params(const Request& request) {
  return http::read_query<T>(request.query);
}

/// The server's end of a streamed body. Any thread may push; chunks reach the
/// client in the order pushed. A client that reads too slowly loses the oldest
/// chunks not yet on their way (whole chunks, never part of one), so that it
/// holds only a bounded amount of the daemon's memory.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  /// Queues a chunk; false once the client has gone, a write to it failed or
  /// the server stops: the producer then lets go of the sink.
  virtual bool push(std::string chunk) = 0;
  /// Ends the body; later pushes answer false.
  virtual void finish() = 0;
  /// True until the client is gone, the body finished or the server stopped.
  virtual bool is_open() const = 0;
};

/// Starts a streamed body once its head is on its way: the producer keeps the
/// sink and pushes to it from its own thread. Never called for HEAD or when
/// the connection is gone before; the function is then simply dropped.
using StreamStart = std::function<void(std::shared_ptr<StreamSink> sink)>;

/// A file opened for an answer's body. The server sends its bytes straight
/// from the file as the client takes them, so that a large file costs
/// neither a thread nor its size in memory. The length is the file's when it
/// was opened; a file that shrinks meanwhile ends the connection early.
class BodyFile {
 public:
  /// Opens a regular file for reading; the error names the path.
  static Result<std::shared_ptr<BodyFile>> open(const std::filesystem::path& path);

  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  ~BodyFile();

  int descriptor() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  BodyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

struct Response;

/// Hands a deferred answer over, from any thread, once. When every copy is
/// dropped without an answer, the client gets 500 "Internal Server Error".
using Answer = std::function<void(Response response)>;

/// Starts the work of a deferred answer elsewhere (the blocking pool, say)
/// and returns at once: the server's thread is free while the work runs.
using DeferredStart = std::function<void(Answer answer)>;

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;  // empty: no body type
  std::string body;
  StreamStart stream;              // set: the body streams (chunked) instead of `body`
  std::shared_ptr<BodyFile> file;  // set: the body is the file's bytes instead of `body`
  DeferredStart later;             // set: the real answer comes through its `Answer`

  static Response json(std::string text, int status = 200);
  static Response text(std::string text, int status);
  static Response empty(int status);
  static Response from(const Refusal& r) { return text(r.text, r.status); }
  /// 200 with the file as the body.
  static Response from_file(std::shared_ptr<BodyFile> file, std::string content_type);
  /// An answer that `start` hands over later.
  static Response deferred(DeferredStart start);
};

/// The record as a JSON answer, written by the codec with its keys in
/// declaration order, or in byte order at every level.
template <class T>
Response json_answer(const T& record, int status = 200,
                     codec::KeyOrder order = codec::KeyOrder::Declared) {
  return Response::json(codec::to_json(record, codec::JsonStyle::Compact, order), status);
}

/// A value tree as a JSON answer, object keys in byte order at every level.
inline Response value_answer(const nlohmann::json& value, int status = 200) {
  return Response::json(codec::write_json_value(value), status);
}

}  // namespace qm::http
